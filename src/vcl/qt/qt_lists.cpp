// SPDX-License-Identifier: GPL-3.0-or-later
// The list box and the drop-down box on Qt.

#include <QAbstractListModel>
#include <QComboBox>
#include <QFontMetrics>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QListView>
#include <QMouseEvent>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyledItemDelegate>
#include <algorithm>

#include "src/vcl/qt/qt_backend.h"

namespace vcl::qt {

namespace {
constexpr int kIndent = 12;  // at 96 pixels per inch

// A size of the list's own at the density the forms are shown at (1 to 1 where Qt scales).
int atScreen(int at96) {
    return at96 * ws::pixelsPerInch() / 96;
}

class ListModel : public QAbstractListModel {
  public:
    struct Row {
        QString display;
        int level = 0;
        int kind = kPlainRow;
    };
    std::vector<Row> rows;
    std::vector<QIcon> icons;  // by kind; kind 0 has none

    static Row make(const ListRow& r) { return Row{detail::qs(r.text), r.level, r.kind}; }

    int rowCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : static_cast<int>(rows.size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= static_cast<int>(rows.size())) return {};
        const Row& r = rows[static_cast<std::size_t>(index.row())];
        switch (role) {
            case Qt::DisplayRole:
                return r.display;
            case Qt::DecorationRole: {
                auto k = static_cast<std::size_t>(r.kind);
                if (k > 0 && k < icons.size()) return icons[k];
                return {};
            }
            case Qt::UserRole:
                return r.level;
            default:
                return {};
        }
    }

    void replace(std::vector<Row> next) {
        beginResetModel();
        rows = std::move(next);
        endResetModel();
    }
    void insert(int at, Row r) {
        beginInsertRows({}, at, at);
        rows.insert(rows.begin() + at, std::move(r));
        endInsertRows();
    }
    void remove(int at) {
        beginRemoveRows({}, at, at);
        rows.erase(rows.begin() + at);
        endRemoveRows();
    }
    void setText(int at, const std::string& s) {
        rows[static_cast<std::size_t>(at)].display = detail::qs(s);
        QModelIndex i = index(at);
        emit dataChanged(i, i);
    }
};

// Rows of one height, indented by level.
class ListDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    int height = 0;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize s = QStyledItemDelegate::sizeHint(option, index);
        s.setWidth(s.width() + atScreen(kIndent * index.data(Qt::UserRole).toInt()));
        s.setHeight(height);
        return s;
    }
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem o(option);
        o.rect.setLeft(o.rect.left() + atScreen(kIndent * index.data(Qt::UserRole).toInt()));
        QStyledItemDelegate::paint(painter, o, index);
    }
};

// Sets a flag for the life of a scope, putting back what it was.
class FlagScope {
  public:
    explicit FlagScope(bool& flag) : flag_(flag), was_(flag) { flag_ = true; }
    ~FlagScope() { flag_ = was_; }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

  private:
    bool& flag_;
    bool was_;
};

class ListBox;

// Mouse and keyboard changes of the selection are the user's and end in a report once Qt has
// finished with the event (for the mouse, once the button is released, so that a handler that
// rebuilds the list does not meet the rest of the click); the program's own changes never do.
class ListView : public QListView {
  public:
    ListBox* box = nullptr;

  protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

  private:
    bool pendingClick_ = false;
};

class ListBox : public WinControlImpl<ws::ListBox> {
  public:
    explicit ListBox(ws::Events& events) : WinControlImpl(events, new ListView) {
        view()->box = this;
        model_ = new ListModel;
        model_->setParent(view());
        delegate_ = new ListDelegate(view());
        view()->setModel(model_);
        view()->setItemDelegate(delegate_);
        view()->setUniformItemSizes(true);
        view()->setEditTriggers(QAbstractItemView::NoEditTriggers);
        view()->setSelectionBehavior(QAbstractItemView::SelectRows);
        view()->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view()->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        QObject::connect(view()->selectionModel(), &QItemSelectionModel::selectionChanged,
                         view(), [this](const QItemSelection& on, const QItemSelection& off) {
                             selectionChanged(on, off);
                         });
    }

    void setRows(const std::vector<ListRow>& rows) override {
        std::vector<ListModel::Row> next;
        next.reserve(rows.size());
        for (const ListRow& r : rows) next.push_back(ListModel::make(r));
        FlagScope scope(programmatic_);
        model_->replace(std::move(next));
        // A reset drops the selection without a word; so does the list.
        selected_.assign(rows.size(), 0);
        dirty_ = false;
    }
    void insertRow(int at, const ListRow& row) override {
        sync();
        FlagScope scope(programmatic_);
        model_->insert(at, ListModel::make(row));
        selected_.insert(selected_.begin() + at, 0);
    }
    void removeRow(int at) override {
        sync();
        std::vector<char> keep = selected_;
        keep.erase(keep.begin() + at);
        {
            FlagScope scope(programmatic_);
            model_->remove(at);
        }
        // Qt moves the selection onto the row that takes the removed one's place; a list box
        // loses a removed selection instead.
        selected_ = std::move(keep);
        dirty_ = true;
        sync();
    }
    void setRowText(int at, const std::string& text) override { model_->setText(at, text); }
    void setSelectionMode(ws::SelectionMode mode) override {
        view()->setSelectionMode(mode == ws::SelectionMode::Single ? QAbstractItemView::SingleSelection
                                 : mode == ws::SelectionMode::Extended
                                     ? QAbstractItemView::ExtendedSelection
                                     : QAbstractItemView::MultiSelection);
    }
    void setSelected(int row, bool on) override {
        if (row < 0 || row >= static_cast<int>(selected_.size())) return;
        selected_[static_cast<std::size_t>(row)] = static_cast<char>(on);
        changed();
    }
    void setAllSelected(bool on) override {
        selected_.assign(selected_.size(), static_cast<char>(on));
        dirty_ = true;
        sync();
    }
    void setCaret(int row, bool select) override {
        sync();
        FlagScope scope(programmatic_);
        QItemSelectionModel* sm = view()->selectionModel();
        bool valid = row >= 0 && row < static_cast<int>(model_->rows.size());
        QModelIndex idx = valid ? model_->index(row) : QModelIndex();
        if (!select) {
            sm->setCurrentIndex(idx, QItemSelectionModel::NoUpdate);
        } else if (valid) {
            sm->setCurrentIndex(idx, QItemSelectionModel::ClearAndSelect);
        } else {
            sm->clearSelection();
            sm->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
        }
        if (valid) view()->scrollTo(idx);
    }
    int caret() const override {
        QModelIndex c = view()->selectionModel()->currentIndex();
        return c.isValid() ? c.row() : -1;
    }
    void setRowHeight(int height) override {
        rowHeight_ = height;
        delegate_->height = rowHeight();
        int icon = std::max(8, std::min(atScreen(16), delegate_->height - 2));
        view()->setIconSize(QSize(icon, icon));
        view()->doItemsLayout();
    }
    int rowHeight() const override {
        if (rowHeight_ > 0) return rowHeight_;
        return QFontMetrics(view()->font()).height() + 2;
    }
    void showFolderIcons() override {
        QStyle* style = view()->style();
        model_->icons = {QIcon(), style->standardIcon(QStyle::SP_DirOpenIcon),
                         style->standardIcon(QStyle::SP_DirClosedIcon)};
    }

    // Makes Qt's selection the list's: one merged range per run of selected rows. (Qt's
    // selection model slows down with every separate range it holds, so changing many rows one
    // call at a time would be quadratic.)
    void sync() {
        if (!dirty_) return;
        dirty_ = false;
        QItemSelection ranges;
        int n = static_cast<int>(selected_.size());
        for (int r = 0; r < n;) {
            if (!selected_[static_cast<std::size_t>(r)]) {
                ++r;
                continue;
            }
            int first = r;
            while (r < n && selected_[static_cast<std::size_t>(r)]) ++r;
            ranges.append(QItemSelectionRange(model_->index(first), model_->index(r - 1)));
        }
        FlagScope guard(syncing_);
        FlagScope scope(programmatic_);
        QItemSelectionModel* sm = view()->selectionModel();
        sm->clearSelection();
        if (!ranges.isEmpty()) sm->select(ranges, QItemSelectionModel::Select);
    }

    // Around each of the user's mouse and key events.
    void userInputStarts() {
        sync();
        userChanged_ = false;
    }
    bool takeUserChange() {
        bool changed = userChanged_;
        userChanged_ = false;
        return changed;
    }
    void userInputDone(bool clicked) {
        if (!takeUserChange() && !clicked) return;
        if (ws::Events* e = events()) e->listClicked();
    }
    void doubleClicked() {
        if (ws::Events* e = events()) e->listDoubleClicked();
    }

  private:
    ListView* view() const { return static_cast<ListView*>(widget()); }

    // A change of the list's own selection goes to Qt when the event loop next runs, or sooner
    // when the user or the list itself needs Qt's selection.
    void changed() {
        dirty_ = true;
        if (syncPosted_) return;
        syncPosted_ = true;
        QMetaObject::invokeMethod(
            view(),
            [this] {
                syncPosted_ = false;
                sync();
            },
            Qt::QueuedConnection);
    }

    void mark(int row, bool on) {
        if (row >= 0 && row < static_cast<int>(selected_.size()))
            selected_[static_cast<std::size_t>(row)] = static_cast<char>(on);
    }

    void selectionChanged(const QItemSelection& on, const QItemSelection& off) {
        if (syncing_) return;  // the list is handing its own state over
        for (const QItemSelectionRange& r : off)
            for (int row = r.top(); row <= r.bottom(); ++row) mark(row, false);
        for (const QItemSelectionRange& r : on)
            for (int row = r.top(); row <= r.bottom(); ++row) mark(row, true);
        if (programmatic_) return;
        userChanged_ = true;
        ws::Events* e = events();
        if (!e) return;
        for (const QItemSelectionRange& r : off) e->rowsSelected(r.top(), r.bottom(), false);
        for (const QItemSelectionRange& r : on) e->rowsSelected(r.top(), r.bottom(), true);
    }

    ListModel* model_ = nullptr;
    ListDelegate* delegate_ = nullptr;
    // The selection, row by row: what Qt shows once the list has handed its changes over.
    std::vector<char> selected_;
    bool dirty_ = false;  // changes not yet handed to Qt
    bool syncPosted_ = false;
    bool syncing_ = false;
    bool programmatic_ = false;  // the program, not the user, is changing the list
    bool userChanged_ = false;   // the user changed the selection during the current event
    int rowHeight_ = 0;
};

void ListView::mousePressEvent(QMouseEvent* e) {
    box->userInputStarts();
    QListView::mousePressEvent(e);
    bool onItem = e->button() == Qt::LeftButton && indexAt(e->position().toPoint()).isValid();
    pendingClick_ = box->takeUserChange() || pendingClick_ || onItem;
}

void ListView::mouseMoveEvent(QMouseEvent* e) {
    box->userInputStarts();
    QListView::mouseMoveEvent(e);
    pendingClick_ = box->takeUserChange() || pendingClick_;
}

void ListView::mouseReleaseEvent(QMouseEvent* e) {
    box->userInputStarts();
    QListView::mouseReleaseEvent(e);
    bool click = pendingClick_;
    pendingClick_ = false;
    box->userInputDone(click);
}

void ListView::mouseDoubleClickEvent(QMouseEvent* e) {
    // The first click of the pair has been handled (and may have rebuilt the list); the second
    // one does not select again, it only reports the double click.
    e->accept();
    if (e->button() == Qt::LeftButton && indexAt(e->position().toPoint()).isValid())
        box->doubleClicked();
}

void ListView::keyPressEvent(QKeyEvent* e) {
    box->userInputStarts();
    QListView::keyPressEvent(e);
    box->userInputDone(false);
}

// The drop-down box; it tells before its list drops down.
class ComboWidget : public QComboBox {
  public:
    std::function<void()> droppingDown;
    void showPopup() override {
        if (droppingDown) droppingDown();
        QComboBox::showPopup();
    }
};

class ComboBox : public WinControlImpl<ws::ComboBox> {
  public:
    explicit ComboBox(ws::Events& events) : WinControlImpl(events, new ComboWidget) {
        combo()->setEditable(false);
        combo()->droppingDown = [this] {
            if (ws::Events* e = this->events()) e->droppingDown();
        };
        QObject::connect(combo(), &QComboBox::activated, combo(), [this](int index) {
            if (ws::Events* e = this->events()) e->itemPicked(index);
        });
    }
    ~ComboBox() override {
        if (ComboWidget* c = combo()) c->droppingDown = nullptr;
    }

    void setItems(const std::vector<std::string>& texts) override {
        QSignalBlocker quiet(combo());
        combo()->clear();
        for (const std::string& t : texts) combo()->addItem(icon_, detail::qs(t));
    }
    void setCurrent(int index) override { combo()->setCurrentIndex(index); }
    int current() const override { return combo()->currentIndex(); }
    void showDriveIcons() override {
        icon_ = combo()->style()->standardIcon(QStyle::SP_DriveHDIcon);
    }

  private:
    ComboWidget* combo() const { return static_cast<ComboWidget*>(widget()); }
    QIcon icon_;
};

}  // namespace
}  // namespace vcl::qt

namespace vcl::ws {

std::unique_ptr<ListBox> createListBox(Events& events) {
    detail::qtApp();
    return std::make_unique<qt::ListBox>(events);
}

std::unique_ptr<ComboBox> createComboBox(Events& events) {
    detail::qtApp();
    return std::make_unique<qt::ComboBox>(events);
}

}  // namespace vcl::ws
