#include "menus.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <algorithm>

#include "forms.h"
#include "qt_glue.h"
#include "sysutils.h"

namespace vcl {

TShortCut ShortCut(std::uint16_t Key, TShiftState Shift) {
    TShortCut s = static_cast<TShortCut>(Key & 0xFF);
    if (Shift.Contains(ssShift)) s |= scShift;
    if (Shift.Contains(ssCtrl)) s |= scCtrl;
    if (Shift.Contains(ssAlt)) s |= scAlt;
    return s;
}

namespace {
// The virtual-key code of a shortcut as a Qt key; 0 for keys a menu shortcut cannot use.
int qtKey(unsigned vk) {
    if (vk >= 'A' && vk <= 'Z') return Qt::Key_A + static_cast<int>(vk - 'A');
    if (vk >= '0' && vk <= '9') return Qt::Key_0 + static_cast<int>(vk - '0');
    if (vk >= 0x70 && vk <= 0x7B) return Qt::Key_F1 + static_cast<int>(vk - 0x70);  // VK_F1..VK_F12
    switch (vk) {
        case 0x08:
            return Qt::Key_Backspace;
        case 0x09:
            return Qt::Key_Tab;
        case 0x0D:
            return Qt::Key_Return;
        case 0x1B:
            return Qt::Key_Escape;
        case 0x20:
            return Qt::Key_Space;
        case 0x21:
            return Qt::Key_PageUp;
        case 0x22:
            return Qt::Key_PageDown;
        case 0x23:
            return Qt::Key_End;
        case 0x24:
            return Qt::Key_Home;
        case 0x25:
            return Qt::Key_Left;
        case 0x26:
            return Qt::Key_Up;
        case 0x27:
            return Qt::Key_Right;
        case 0x28:
            return Qt::Key_Down;
        case 0x2D:
            return Qt::Key_Insert;
        case 0x2E:
            return Qt::Key_Delete;
        default:
            return 0;
    }
}

QKeySequence toKeySequence(TShortCut s) {
    int key = qtKey(s & 0xFFu);
    if (!key) return {};
    Qt::KeyboardModifiers m;
    if (s & scShift) m |= Qt::ShiftModifier;
    if (s & scCtrl) m |= Qt::ControlModifier;
    if (s & scAlt) m |= Qt::AltModifier;
    return QKeySequence(QKeyCombination(m, static_cast<Qt::Key>(key)));
}
}  // namespace

struct TMenuItem::QtParts {
    QPointer<QAction> action;
    QPointer<QMenu> menu;  // once the item has sub-items
};

struct TMainMenu::QtParts {
    QPointer<QMenuBar> bar;
};

TMenuItem::TMenuItem(TComponent* AOwner) : TComponent(AOwner), qt_(std::make_unique<QtParts>()) {
    detail::qtApp();
    qt_->action = new QAction;
    QObject::connect(qt_->action, &QAction::triggered, qt_->action,
                     [this] { detail::guarded(this, [&] { Click(); }); });
}

TMenuItem::TMenuItem(TComponent* AOwner, TMainMenu* root)
    : TComponent(AOwner), qt_(std::make_unique<QtParts>()), root_(root) {}

TMenuItem::~TMenuItem() {
    // Sub-items go with their item, as in the VCL; each leaves its owner's list as it goes.
    while (!items_.empty()) delete items_.back();
    if (parent_) parent_->Remove(this);
    delete qt_->menu.data();
    delete qt_->action.data();
}

QAction* TMenuItem::QtAction() const {
    return qt_->action.data();
}

void TMenuItem::setCaption(const std::string& c) {
    caption_ = c;
    if (QAction* a = qt_->action) {
        a->setSeparator(c == "-");
        a->setText(detail::qs(c));
    }
}

void TMenuItem::setShortCut(TShortCut s) {
    shortCut_ = s;
    if (QAction* a = qt_->action) a->setShortcut(toKeySequence(s));
}

void TMenuItem::setEnabled(bool e) {
    enabled_ = e;
    if (QAction* a = qt_->action) a->setEnabled(e);
}

void TMenuItem::setVisible(bool v) {
    visible_ = v;
    if (QAction* a = qt_->action) a->setVisible(v);
}

TMenuItem* TMenuItem::getItem(int i) const {
    if (i < 0 || i >= getCount()) throw EListError(i);
    return items_[static_cast<std::size_t>(i)];
}

void TMenuItem::Add(TMenuItem* Item) {
    if (!Item || Item == this || Item->root_)
        throw EInvalidOperation("Menu item cannot be added there");
    if (Item->parent_) Item->parent_->Remove(Item);
    Item->parent_ = this;
    items_.push_back(Item);
    attachChild(Item);
}

void TMenuItem::Remove(TMenuItem* Item) {
    auto it = std::find(items_.begin(), items_.end(), Item);
    if (it == items_.end()) return;
    items_.erase(it);
    Item->parent_ = nullptr;
    detachChild(Item);
}

void TMenuItem::attachChild(TMenuItem* item) {
    if (root_) {
        if (QMenuBar* bar = root_->QtMenuBar()) bar->addAction(item->QtAction());
        if (root_->form_) root_->form_->menuBarChanged();
        return;
    }
    if (!qt_->menu) {
        qt_->menu = new QMenu;
        qt_->action->setMenu(qt_->menu.data());
    }
    qt_->menu->addAction(item->QtAction());
}

void TMenuItem::detachChild(TMenuItem* item) {
    QAction* a = item->QtAction();
    if (!a) return;
    if (root_) {
        if (QMenuBar* bar = root_->QtMenuBar()) bar->removeAction(a);
    } else if (qt_->menu) {
        qt_->menu->removeAction(a);
    }
}

void TMenuItem::Click() {
    if (OnClick) OnClick(this);
}

TMainMenu::TMainMenu(TComponent* AOwner)
    : TComponent(AOwner), Items(new TMenuItem(nullptr, this)), qt_(std::make_unique<QtParts>()) {
    qt_->bar = detail::newWidget<QMenuBar>();
    qt_->bar->hide();
}

TMainMenu::~TMainMenu() {
    if (form_) {
        form_->menu_ = nullptr;
        form_->menuBarChanged();
        form_ = nullptr;
    }
    delete Items;
    delete qt_->bar.data();
}

QMenuBar* TMainMenu::QtMenuBar() const {
    return qt_->bar.data();
}

void TMainMenu::setForm(TForm* form) {
    if (form_ && form_ != form && form) {
        // A menu shows on one form at a time.
        form_->menu_ = nullptr;
        form_->menuBarChanged();
    }
    form_ = form;
    QMenuBar* bar = qt_->bar;
    if (!bar) return;
    if (form) {
        bar->setParent(form->QtWidget());
        // The menu bar keeps the system's menu font, not the form's.
        bar->setFont(QApplication::font(bar));
        bar->show();
    } else {
        bar->hide();
        bar->setParent(nullptr);
    }
}

}  // namespace vcl
