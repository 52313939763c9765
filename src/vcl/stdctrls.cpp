#include "stdctrls.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyle>
#include <QStyledItemDelegate>
#include <algorithm>
#include <limits>

#include "forms.h"
#include "qt_glue.h"
#include "sysutils.h"

namespace vcl {

// ---- TLabel

class LabelWidget : public QLabel {
  public:
    TLabel* label = nullptr;

  protected:
    void changeEvent(QEvent* e) override {
        QLabel::changeEvent(e);
        if (e->type() == QEvent::FontChange && label) label->adjustBounds();
    }
};

namespace {
// "&File" shows "File" (the VCL underlines the F), "&&" shows "&".
std::string withoutAccelerators(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '&') {
            if (i + 1 < s.size() && s[i + 1] == '&') {
                out += '&';
                ++i;
            }
            continue;
        }
        out += s[i];
    }
    return out;
}
}  // namespace

TLabel::TLabel(TComponent* AOwner) : TControl(AOwner, detail::newWidget<LabelWidget>(), true) {
    auto* w = static_cast<LabelWidget*>(QtWidget());
    w->label = this;
    w->setTextFormat(Qt::PlainText);
    w->setFocusPolicy(Qt::NoFocus);
    setAlignment(alignment_);
}

void TLabel::setCaption(const std::string& c) {
    caption_ = c;
    applyText();
}

void TLabel::setShowAccelChar(bool s) {
    showAccelChar_ = s;
    applyText();
}

void TLabel::applyText() {
    auto* w = static_cast<QLabel*>(QtWidget());
    w->setText(detail::qs(showAccelChar_ ? withoutAccelerators(caption_) : caption_));
    adjustBounds();
}

void TLabel::setAlignment(TAlignment a) {
    alignment_ = a;
    Qt::Alignment h = a == taRightJustify ? Qt::AlignRight
                      : a == taCenter     ? Qt::AlignHCenter
                                          : Qt::AlignLeft;
    static_cast<QLabel*>(QtWidget())->setAlignment(h | Qt::AlignTop);
    adjustBounds();
}

void TLabel::setWordWrap(bool w) {
    wordWrap_ = w;
    static_cast<QLabel*>(QtWidget())->setWordWrap(w);
    adjustBounds();
}

void TLabel::setAutoSize(bool a) {
    autoSize_ = a;
    adjustBounds();
}

void TLabel::adjustBounds() {
    fitWidth_ = 0;
    fitHeight_ = 0;
    if (autoSize_) {
        auto* w = static_cast<QLabel*>(QtWidget());
        int needHeight;
        if (wordWrap_) {
            needHeight = w->heightForWidth(width_);
        } else {
            QFontMetrics metrics(w->font());
            int needWidth = metrics.horizontalAdvance(w->text()) + 1;
            if (needWidth > width_) fitWidth_ = needWidth;
            needHeight = metrics.height();
        }
        if (needHeight > height_) fitHeight_ = needHeight;
    }
    applyGeometry();
}

int TLabel::shownLeft() const {
    if (!fitWidth_) return left_;
    switch (alignment_) {
        case taRightJustify:
            return left_ + width_ - fitWidth_;
        case taCenter:
            return left_ + (width_ - fitWidth_) / 2;
        case taLeftJustify:
            break;
    }
    return left_;
}

void TLabel::applyGeometry() {
    // The set bounds stay what the program reads; only the widget grows to show the whole text.
    if (QWidget* w = QtWidget())
        w->setGeometry(shownLeft(), top_, fitWidth_ ? fitWidth_ : width_,
                       fitHeight_ ? fitHeight_ : height_);
}

// ---- TButton

TButton::TButton(TComponent* AOwner) : TWinControl(AOwner, detail::newWidget<QPushButton>()) {
    auto* b = static_cast<QPushButton*>(QtWidget());
    // Enter is the form's business (the focused button, else the default one).
    b->setAutoDefault(false);
    QObject::connect(b, &QPushButton::clicked, b,
                     [this] { detail::guarded(this, [&] { Click(); }); });
}

TButton::~TButton() = default;

void TButton::setCaption(const std::string& c) {
    caption_ = c;
    static_cast<QPushButton*>(QtWidget())->setText(detail::qs(c));
}

void TButton::setDefault(bool d) {
    default_ = d;
    static_cast<QPushButton*>(QtWidget())->setDefault(d);
}

void TButton::Click() {
    if (TForm* form = GetParentForm(this)) form->ModalResult = modalResult_;
    if (OnClick) OnClick(this);
}

// ---- TEdit

TEdit::TEdit(TComponent* AOwner) : TWinControl(AOwner, detail::newWidget<QLineEdit>()) {
    auto* e = static_cast<QLineEdit*>(QtWidget());
    e->setMaxLength(std::numeric_limits<int>::max());
    QObject::connect(e, &QLineEdit::textChanged, e, [this] {
        detail::guarded(this, [&] {
            if (OnChange) OnChange(this);
        });
    });
}

std::string TEdit::getText() const {
    return detail::ss(static_cast<QLineEdit*>(QtWidget())->text());
}

bool TEdit::TextInCodePage() const {
    return detail::fits(static_cast<QLineEdit*>(QtWidget())->text());
}

void TEdit::setText(const std::string& t) {
    static_cast<QLineEdit*>(QtWidget())->setText(detail::qs(t));
}

void TEdit::setPasswordChar(char c) {
    passwordChar_ = c;
    auto* e = static_cast<QLineEdit*>(QtWidget());
    if (c) {
        e->setProperty("vclPasswordChar", static_cast<int>(static_cast<unsigned char>(c)));
        e->setStyle(detail::passwordStyle());
        e->setEchoMode(QLineEdit::Password);
    } else {
        e->setEchoMode(QLineEdit::Normal);
    }
}

void TEdit::setMaxLength(int n) {
    maxLength_ = n < 0 ? 0 : n;
    static_cast<QLineEdit*>(QtWidget())
        ->setMaxLength(maxLength_ == 0 ? std::numeric_limits<int>::max() : maxLength_);
}

bool TEdit::getReadOnly() const {
    return static_cast<QLineEdit*>(QtWidget())->isReadOnly();
}

void TEdit::setReadOnly(bool r) {
    static_cast<QLineEdit*>(QtWidget())->setReadOnly(r);
}

// ---- the list box

namespace {
constexpr int kIndent = 12;

class ListModel : public QAbstractListModel {
  public:
    struct Row {
        ListRow data;
        QString display;
    };
    std::vector<Row> rows;
    std::vector<QIcon> icons;  // by kind; kind 0 has none

    static Row make(ListRow r) {
        QString d = detail::qs(r.text);
        return Row{std::move(r), std::move(d)};
    }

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
                auto k = static_cast<std::size_t>(r.data.kind);
                if (k > 0 && k < icons.size()) return icons[k];
                return {};
            }
            case Qt::UserRole:
                return r.data.level;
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
        Row& r = rows[static_cast<std::size_t>(at)];
        r.data.text = s;
        r.display = detail::qs(s);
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
        s.setWidth(s.width() + kIndent * index.data(Qt::UserRole).toInt());
        s.setHeight(height);
        return s;
    }
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem o(option);
        o.rect.setLeft(o.rect.left() + kIndent * index.data(Qt::UserRole).toInt());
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
}  // namespace

struct TCustomListBox::Impl {
    class ListView* view = nullptr;
    ListModel* model = nullptr;
    ListDelegate* delegate = nullptr;
    // The selection, row by row. It is what Selected and SelCount read; the program's changes
    // are made here and handed to Qt in one go (Qt's selection model slows down with every
    // separate range it holds, so changing many rows one call at a time would be quadratic).
    std::vector<char> selected;
    int selectedCount = 0;
    bool dirty = false;  // changes not yet handed to Qt
    bool syncPosted = false;
    bool syncing = false;
    bool programmatic = false;  // the program, not the user, is changing the list
    bool userChanged = false;   // the user changed the selection during the current event
    QMetaObject::Connection selectionWatch;

    void mark(int row, bool on) {
        if (row < 0 || row >= static_cast<int>(selected.size())) return;
        char& s = selected[static_cast<std::size_t>(row)];
        if (s == static_cast<char>(on)) return;
        s = static_cast<char>(on);
        selectedCount += on ? 1 : -1;
    }

    // Notes a change made on the mirror; Qt gets it when the event loop next runs, or sooner
    // when the user or the list itself needs Qt's selection.
    void changed();

    // Makes Qt's selection the mirror's: one merged range per run of selected rows.
    void sync();
};

// The widget. Mouse and keyboard changes of the selection are the user's and end in OnClick
// once Qt has finished with the event (for the mouse, once the button is released, so that a
// handler that rebuilds the list does not meet the rest of the click); the program's own
// changes never do.
class ListView : public QListView {
  public:
    TCustomListBox* box = nullptr;

  protected:
    void mousePressEvent(QMouseEvent* e) override {
        box->impl_->sync();
        box->impl_->userChanged = false;
        QListView::mousePressEvent(e);
        bool onItem = e->button() == Qt::LeftButton && indexAt(e->position().toPoint()).isValid();
        pendingClick_ = pendingClick_ || onItem || box->impl_->userChanged;
        box->impl_->userChanged = false;
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        box->impl_->sync();
        box->impl_->userChanged = false;
        QListView::mouseMoveEvent(e);
        pendingClick_ = pendingClick_ || box->impl_->userChanged;
        box->impl_->userChanged = false;
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        box->impl_->sync();
        box->impl_->userChanged = false;
        QListView::mouseReleaseEvent(e);
        bool click = pendingClick_ || box->impl_->userChanged;
        pendingClick_ = false;
        box->userInputDone(click);
    }
    void mouseDoubleClickEvent(QMouseEvent* e) override {
        // The first click of the pair has been handled (and may have rebuilt the list); the
        // second one does not select again, it only reports the double click.
        e->accept();
        if (e->button() == Qt::LeftButton && indexAt(e->position().toPoint()).isValid())
            box->doubleClicked();
    }
    void keyPressEvent(QKeyEvent* e) override {
        box->impl_->sync();
        box->impl_->userChanged = false;
        QListView::keyPressEvent(e);
        box->userInputDone(false);
    }

  private:
    bool pendingClick_ = false;
};

// Items of a list box: reads and writes go to the rows of the list.
class ListStrings : public TStrings {
  public:
    explicit ListStrings(TCustomListBox* box) : box_(box) {}

    void Insert(int Index, const std::string& S) override {
        if (Index < 0 || Index > GetCount()) throw EListError(Index);
        auto& impl = *box_->impl_;
        impl.sync();
        FlagScope scope(impl.programmatic);
        impl.model->insert(Index, ListModel::make(ListRow{S, 0, 0, {}}));
        impl.selected.insert(impl.selected.begin() + Index, 0);
    }
    void Delete(int Index) override {
        if (Index < 0 || Index >= GetCount()) return;
        auto& impl = *box_->impl_;
        impl.sync();
        FlagScope scope(impl.programmatic);
        std::vector<char> keep = impl.selected;
        keep.erase(keep.begin() + Index);
        int keepCount = static_cast<int>(std::count(keep.begin(), keep.end(), 1));
        impl.model->remove(Index);
        // The selection model may have reported the row as deselected already.
        if (impl.selected[static_cast<std::size_t>(Index)]) --impl.selectedCount;
        impl.selected.erase(impl.selected.begin() + Index);
        // Qt moves the selection onto the row that takes the removed one's place; a list box
        // loses a removed selection instead.
        if (impl.selectedCount != keepCount) {
            QItemSelectionModel* sm = impl.view->selectionModel();
            for (std::size_t r = 0; r < keep.size(); ++r)
                if (impl.selected[r] != keep[r])
                    sm->select(
                        impl.model->index(static_cast<int>(r)),
                        keep[r] ? QItemSelectionModel::Select : QItemSelectionModel::Deselect);
        }
    }
    void Clear() override { box_->setRows({}); }

  protected:
    int GetCount() const override { return static_cast<int>(box_->impl_->model->rows.size()); }
    std::string Get(int Index) const override {
        if (Index < 0 || Index >= GetCount()) throw EListError(Index);
        return box_->impl_->model->rows[static_cast<std::size_t>(Index)].data.text;
    }
    void Put(int Index, const std::string& S) override {
        if (Index < 0 || Index >= GetCount()) throw EListError(Index);
        box_->impl_->model->setText(Index, S);
    }

  private:
    TCustomListBox* box_;
};

TCustomListBox::TCustomListBox(TComponent* AOwner)
    : TWinControl(AOwner, detail::newWidget<ListView>()),
      Items(new ListStrings(this)),
      impl_(std::make_unique<Impl>()) {
    auto* view = static_cast<ListView*>(QtWidget());
    view->box = this;
    impl_->view = view;
    impl_->model = new ListModel;
    impl_->model->setParent(view);
    impl_->delegate = new ListDelegate(view);
    view->setModel(impl_->model);
    view->setItemDelegate(impl_->delegate);
    view->setUniformItemSizes(true);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    applySelectionMode();
    setItemHeight(0);
    Impl* impl = impl_.get();
    impl_->selectionWatch =
        QObject::connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, view,
                         [impl](const QItemSelection& on, const QItemSelection& off) {
                             if (impl->syncing) return;  // the mirror is handing its state over
                             for (const QItemSelectionRange& r : off)
                                 for (int row = r.top(); row <= r.bottom(); ++row)
                                     impl->mark(row, false);
                             for (const QItemSelectionRange& r : on)
                                 for (int row = r.top(); row <= r.bottom(); ++row)
                                     impl->mark(row, true);
                             if (!impl->programmatic) impl->userChanged = true;
                         });
}

void TCustomListBox::Impl::changed() {
    dirty = true;
    if (syncPosted) return;
    syncPosted = true;
    QMetaObject::invokeMethod(
        view,
        [this] {
            syncPosted = false;
            sync();
        },
        Qt::QueuedConnection);
}

void TCustomListBox::Impl::sync() {
    if (!dirty) return;
    dirty = false;
    QItemSelection ranges;
    int n = static_cast<int>(selected.size());
    for (int r = 0; r < n;) {
        if (!selected[static_cast<std::size_t>(r)]) {
            ++r;
            continue;
        }
        int first = r;
        while (r < n && selected[static_cast<std::size_t>(r)]) ++r;
        ranges.append(QItemSelectionRange(model->index(first), model->index(r - 1)));
    }
    FlagScope guard(syncing);
    FlagScope scope(programmatic);
    QItemSelectionModel* sm = view->selectionModel();
    sm->clearSelection();
    if (!ranges.isEmpty()) sm->select(ranges, QItemSelectionModel::Select);
}

TCustomListBox::~TCustomListBox() {
    delete Items;
}

const ListRow& TCustomListBox::row(int i) const {
    return impl_->model->rows[static_cast<std::size_t>(i)].data;
}

int TCustomListBox::rowCount() const {
    return static_cast<int>(impl_->model->rows.size());
}

void TCustomListBox::setRows(std::vector<ListRow> rows) {
    std::vector<ListModel::Row> next;
    next.reserve(rows.size());
    for (auto& r : rows) next.push_back(ListModel::make(std::move(r)));
    FlagScope scope(impl_->programmatic);
    std::size_t n = next.size();
    impl_->model->replace(std::move(next));
    // A reset drops the selection without a word; the mirror follows.
    impl_->selected.assign(n, 0);
    impl_->selectedCount = 0;
    impl_->dirty = false;
}

void TCustomListBox::useFolderIcons() {
    QStyle* style = QtWidget()->style();
    impl_->model->icons = {QIcon(), style->standardIcon(QStyle::SP_DirOpenIcon),
                           style->standardIcon(QStyle::SP_DirClosedIcon)};
}

void TCustomListBox::applySelectionMode() {
    auto mode = !multiSelect_     ? QAbstractItemView::SingleSelection
                : extendedSelect_ ? QAbstractItemView::ExtendedSelection
                                  : QAbstractItemView::MultiSelection;
    impl_->view->setSelectionMode(mode);
}

void TCustomListBox::setMultiSelect(bool m) {
    if (m == multiSelect_) return;
    ClearSelection();
    multiSelect_ = m;
    applySelectionMode();
}

void TCustomListBox::setExtendedSelect(bool e) {
    extendedSelect_ = e;
    applySelectionMode();
}

int TCustomListBox::getItemHeight() const {
    if (itemHeight_ > 0) return itemHeight_;
    return QFontMetrics(impl_->view->font()).height() + 2;
}

void TCustomListBox::setItemHeight(int h) {
    itemHeight_ = h < 0 ? 0 : h;
    impl_->delegate->height = getItemHeight();
    int icon = std::max(8, std::min(16, impl_->delegate->height - 2));
    impl_->view->setIconSize(QSize(icon, icon));
    impl_->view->doItemsLayout();
}

void TCustomListBox::fontChanged() {
    TWinControl::fontChanged();
    if (impl_) setItemHeight(itemHeight_);
}

int TCustomListBox::getItemIndex() const {
    QItemSelectionModel* sm = impl_->view->selectionModel();
    if (multiSelect_) {
        QModelIndex c = sm->currentIndex();
        return c.isValid() ? c.row() : -1;
    }
    QModelIndexList rows = sm->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

void TCustomListBox::setItemIndex(int i) {
    impl_->sync();
    FlagScope scope(impl_->programmatic);
    QItemSelectionModel* sm = impl_->view->selectionModel();
    bool valid = i >= 0 && i < rowCount();
    QModelIndex idx = valid ? impl_->model->index(i) : QModelIndex();
    if (multiSelect_) {
        sm->setCurrentIndex(idx, QItemSelectionModel::NoUpdate);
    } else if (valid) {
        sm->setCurrentIndex(idx, QItemSelectionModel::ClearAndSelect);
    } else {
        sm->clearSelection();
        sm->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    }
    if (valid) impl_->view->scrollTo(idx);
}

bool TCustomListBox::getSelected(int i) const {
    if (i < 0 || i >= rowCount()) throw EListError(i);
    return impl_->selected[static_cast<std::size_t>(i)] != 0;
}

void TCustomListBox::setSelected(int i, bool s) {
    if (i < 0 || i >= rowCount()) throw EListError(i);
    if ((impl_->selected[static_cast<std::size_t>(i)] != 0) == s) return;
    if (!multiSelect_) {
        setItemIndex(s ? i : -1);
        return;
    }
    impl_->mark(i, s);
    impl_->changed();
}

int TCustomListBox::getSelCount() const {
    return multiSelect_ ? impl_->selectedCount : -1;
}

void TCustomListBox::Clear() {
    setRows({});
}

void TCustomListBox::ClearSelection() {
    impl_->selected.assign(impl_->selected.size(), 0);
    impl_->selectedCount = 0;
    impl_->dirty = true;
    impl_->sync();
}

void TCustomListBox::SelectAll() {
    if (!multiSelect_) return;
    impl_->selected.assign(impl_->selected.size(), 1);
    impl_->selectedCount = rowCount();
    impl_->dirty = true;
    impl_->sync();
}

void TCustomListBox::userInputDone(bool clickedItem) {
    if (!impl_->userChanged && !clickedItem) return;
    impl_->userChanged = false;
    detail::guarded(this, [&] { Click(); });
}

void TCustomListBox::doubleClicked() {
    detail::guarded(this, [&] { DblClick(); });
}

void TCustomListBox::Click() {
    if (OnClick) OnClick(this);
}

void TCustomListBox::DblClick() {
    if (OnDblClick) OnDblClick(this);
}

}  // namespace vcl
