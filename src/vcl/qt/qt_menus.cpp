// SPDX-License-Identifier: GPL-3.0-or-later
// Menus on Qt: a menu item is an action (with a menu once it has sub-items), a main menu a menu
// bar that the form it shows on takes in.

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>

#include "src/vcl/menus.h"
#include "src/vcl/qt/qt_backend.h"

namespace vcl::qt {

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

class MenuItem : public ws::MenuItem {
  public:
    explicit MenuItem(ws::Events& events) : events_(&events), action_(new QAction) {
        QObject::connect(action_, &QAction::triggered, action_, [this] {
            if (events_) events_->clicked();
        });
    }
    ~MenuItem() override {
        delete menu_.data();
        delete action_.data();
    }
    MenuItem(const MenuItem&) = delete;
    MenuItem& operator=(const MenuItem&) = delete;

    QAction* action() const { return action_.data(); }

    void detach() override { events_ = nullptr; }
    void setCaption(const std::string& caption) override {
        action_->setSeparator(caption == "-");
        action_->setText(detail::qs(caption));
    }
    void setShortCut(std::uint16_t shortCut) override {
        action_->setShortcut(toKeySequence(shortCut));
    }
    void setEnabled(bool enabled) override { action_->setEnabled(enabled); }
    void setVisible(bool visible) override { action_->setVisible(visible); }
    void add(ws::MenuItem* child) override {
        if (!menu_) {
            menu_ = new QMenu;
            action_->setMenu(menu_.data());
        }
        menu_->addAction(actionOf(child));
    }
    void remove(ws::MenuItem* child) override {
        if (menu_) menu_->removeAction(actionOf(child));
    }

  private:
    ws::Events* events_;
    QPointer<QAction> action_;
    QPointer<QMenu> menu_;  // once the item has sub-items
};

class MainMenu : public ws::MainMenu {
  public:
    MainMenu() : bar_(new QMenuBar) { bar_->hide(); }
    ~MainMenu() override { delete bar_.data(); }
    MainMenu(const MainMenu&) = delete;
    MainMenu& operator=(const MainMenu&) = delete;

    QMenuBar* bar() const { return bar_.data(); }

    void add(ws::MenuItem* item) override {
        if (bar_) bar_->addAction(actionOf(item));
    }
    void remove(ws::MenuItem* item) override {
        if (bar_) bar_->removeAction(actionOf(item));
    }

  private:
    QPointer<QMenuBar> bar_;
};

}  // namespace

QAction* actionOf(const ws::MenuItem* item) {
    auto* qtItem = dynamic_cast<const MenuItem*>(item);
    return qtItem ? qtItem->action() : nullptr;
}

QMenuBar* menuBarOf(const ws::MainMenu* menu) {
    auto* qtMenu = dynamic_cast<const MainMenu*>(menu);
    return qtMenu ? qtMenu->bar() : nullptr;
}

}  // namespace vcl::qt

namespace vcl::ws {

std::unique_ptr<MenuItem> createMenuItem(Events& events) {
    detail::qtApp();
    return std::make_unique<qt::MenuItem>(events);
}

std::unique_ptr<MainMenu> createMainMenu() {
    detail::qtApp();
    return std::make_unique<qt::MainMenu>();
}

}  // namespace vcl::ws
