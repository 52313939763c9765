// SPDX-License-Identifier: GPL-3.0-or-later
// Menus on Win32: the main menu is a menu bar (HMENU), an item with sub-items holds a pop-up
// menu. Each menu is built anew from its items whenever one of them changes, which keeps the
// positions of Windows' menus and the items' order the same without bookkeeping.

#include <algorithm>
#include <map>

#include "src/vcl/menus.h"
#include "src/vcl/win32/win32_backend.h"

namespace vcl::win32 {

namespace {

// Keeps a tree of menu items and mirrors it in Windows menus. A change to an item makes its
// container empty its HMENU and fill it again from the items, so the item list is the truth and
// the HMENU a copy. Clicks come back as a command id and key presses as a form plus shortcut; two
// static maps, by id and by window, lead from these to the item whose events are called. The
// functions at the end let the rest of the backend use this through the ws interfaces.
class MenuItem;

// What holds items: the menu bar or an item's pop-up menu.
class Container {
  public:
    virtual ~Container() = default;
    // Plain pointers in display order; a container's destructor does not delete them, it clears
    // their parent.
    std::vector<MenuItem*> items;
    virtual HMENU menu() = 0;
    // The items changed: build the menu again and show it.
    virtual void rebuild() = 0;
    void insert(MenuItem* item);
    void take(MenuItem* item);
};

std::map<UINT, MenuItem*>& itemsById() {
    static std::map<UINT, MenuItem*> m;
    return m;
}

// "Ctrl+Q", as a menu shows a shortcut.
std::wstring shortCutText(TShortCut s) {
    // The low byte holds the virtual key and the bits above it the modifiers; without a key there
    // is no text, even if modifiers are set.
    UINT vk = s & 0xFFu;
    if (!vk) return {};
    std::wstring out;
    if (s & scCtrl) out += L"Ctrl+";
    if (s & scShift) out += L"Shift+";
    if (s & scAlt) out += L"Alt+";
    if ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9')) {
        out += static_cast<wchar_t>(vk);
    } else if (vk >= VK_F1 && vk <= VK_F12) {
        // Counted from VK_F1, so VK_F5 gives 5 - 1 + 1 = 5 and the text "F5".
        out += L"F" + std::to_wstring(vk - VK_F1 + 1);
    } else {
        wchar_t name[32] = {};
        // GetKeyNameTextW expects the scan code from bit 16 up, as in the lParam of a key message.
        LONG scan = static_cast<LONG>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC)) << 16;
        // A key without a name drops the modifiers as well, so no entry ends in a bare "Ctrl+".
        if (GetKeyNameTextW(scan, name, 32) <= 0) return {};
        out += name;
    }
    return out;
}

class MenuItem : public ws::MenuItem, public Container {
  public:
    explicit MenuItem(ws::Events& events) : events_(&events) {
        // Ids count up and are not handed out again when an item goes, so a late click cannot
        // reach a newer item by a recycled id.
        static UINT next = 0x100;
        id_ = next++;
        itemsById()[id_] = this;
    }
    ~MenuItem() override {
        itemsById().erase(id_);
        for (MenuItem* child : items) child->parent = nullptr;
        // DestroyMenu also destroys the submenus still attached, and those belong to the child
        // items, which may outlive this one. The entries therefore come off first.
        if (popup_) {
            detachAll(popup_);
            DestroyMenu(popup_);
        }
    }

    Container* parent = nullptr;

    UINT id() const { return id_; }
    bool enabled() const { return enabled_; }
    bool visible() const { return visible_; }
    TShortCut shortCut() const { return shortCut_; }
    ws::Events* events() const { return events_; }

    // The entry as its menu shows it.
    void appendTo(HMENU m) {
        // A hidden item gets no entry at all, so a position in the HMENU can differ from the index
        // in items.
        if (!visible_) return;
        if (caption_ == L"-") {
            AppendMenuW(m, MF_SEPARATOR, 0, nullptr);
            return;
        }
        UINT flags = MF_STRING | (enabled_ ? MF_ENABLED : MF_GRAYED);
        std::wstring text = caption_;
        if (std::wstring sc = shortCutText(shortCut_); !sc.empty()) text += L"\t" + sc;
        // With MF_POPUP the id parameter carries the submenu's handle, so such an entry has no
        // command id of its own; menuItemText compares handles for that reason.
        if (!items.empty())
            AppendMenuW(m, flags | MF_POPUP, reinterpret_cast<UINT_PTR>(menu()), text.c_str());
        else
            AppendMenuW(m, flags, id_, text.c_str());
    }

    // ---- ws::MenuItem

    void detach() override { events_ = nullptr; }
    void setCaption(const std::string& caption) override {
        caption_ = wide(caption);
        changed();
    }
    void setShortCut(std::uint16_t shortCut) override {
        shortCut_ = shortCut;
        changed();
    }
    void setEnabled(bool enabled) override {
        enabled_ = enabled;
        changed();
    }
    void setVisible(bool visible) override {
        visible_ = visible;
        changed();
    }
    void add(ws::MenuItem* child) override {
        insert(static_cast<MenuItem*>(child));
        // insert() has refilled this item's own pop-up. The parent must be refilled too, because a
        // first child turns this entry from a command into a submenu.
        changed();
    }
    void remove(ws::MenuItem* child) override {
        take(static_cast<MenuItem*>(child));
        // Losing the last child turns the entry back into a command with its id, which the
        // parent's menu shows after its own rebuild.
        changed();
    }

    // ---- Container

    HMENU menu() override {
        if (!popup_) popup_ = CreatePopupMenu();
        return popup_;
    }
    void rebuild() override {
        HMENU m = menu();
        detachAll(m);
        for (MenuItem* c : items) c->appendTo(m);
    }

    // Takes every entry off a menu without destroying the pop-ups it holds (they are items').
    static void detachAll(HMENU m) {
        while (GetMenuItemCount(m) > 0) RemoveMenu(m, 0, MF_BYPOSITION);
    }

  private:
    void changed() {
        // An item in no container has no entry to refresh; its new state is read when it is
        // inserted.
        if (parent) parent->rebuild();
    }

    // Null once detach() was called; the callers of events() check for that before each click.
    ws::Events* events_;
    UINT id_ = 0;
    HMENU popup_ = nullptr;
    std::wstring caption_;
    TShortCut shortCut_ = 0;
    bool enabled_ = true;
    bool visible_ = true;
};

void Container::insert(MenuItem* item) {
    items.push_back(item);
    // Set before rebuild() so that list and parent agree while the menu is filled.
    item->parent = this;
    rebuild();
}

void Container::take(MenuItem* item) {
    items.erase(std::remove(items.begin(), items.end(), item), items.end());
    item->parent = nullptr;
    rebuild();
}

class MainMenu : public ws::MainMenu, public Container {
  public:
    MainMenu() : bar_(CreateMenu()) {}
    ~MainMenu() override {
        for (MenuItem* child : items) child->parent = nullptr;
        // The bar is taken off the window before it is destroyed, but a different menu set there
        // since is left alone.
        if (window_ && GetMenu(window_) == bar_) SetMenu(window_, nullptr);
        MenuItem::detachAll(bar_);
        DestroyMenu(bar_);
    }

    HWND window_ = nullptr;

    void add(ws::MenuItem* item) override { insert(static_cast<MenuItem*>(item)); }
    void remove(ws::MenuItem* item) override { take(static_cast<MenuItem*>(item)); }

    HMENU menu() override { return bar_; }
    void rebuild() override {
        MenuItem::detachAll(bar_);
        for (MenuItem* c : items) c->appendTo(bar_);
        // Windows does not repaint a changed menu bar by itself; a pop-up needs no such call, as
        // it is drawn when opened.
        if (window_) DrawMenuBar(window_);
    }

  private:
    HMENU bar_;
};

std::map<HWND, MainMenu*>& menusByWindow() {
    static std::map<HWND, MainMenu*> m;
    return m;
}

// An item that answers to the shortcut, among the enabled and shown items under `c`.
MenuItem* findShortCut(Container& c, UINT shortCut) {
    for (MenuItem* item : c.items) {
        // Skipping an item skips its whole subtree, so a shortcut under a disabled or hidden
        // submenu does not fire.
        if (!item->visible() || !item->enabled()) continue;
        // Depth first, in display order: the first match wins, and an item with children is
        // searched but its own shortcut is not tried.
        if (item->items.empty()) {
            if (item->shortCut() && item->shortCut() == shortCut) return item;
        } else if (MenuItem* found = findShortCut(*item, shortCut)) {
            return found;
        }
    }
    return nullptr;
}

}  // namespace

void menuItemClicked(UINT id) {
    auto it = itemsById().find(id);
    if (it == itemsById().end()) return;
    if (ws::Events* e = it->second->events()) e->clicked();
}

bool shortcutPressed(HWND form, UINT shortCut) {
    auto it = menusByWindow().find(form);
    if (it == menusByWindow().end()) return false;
    MenuItem* item = findShortCut(*it->second, shortCut);
    if (!item) return false;
    if (ws::Events* e = item->events()) e->clicked();
    // True even when the item has no events left: the shortcut counts as handled.
    return true;
}

std::wstring menuItemText(const ws::MenuItem* item) {
    auto* i = dynamic_cast<const MenuItem*>(item);
    if (!i || !i->parent) return {};
    HMENU m = i->parent->menu();
    int n = GetMenuItemCount(m);
    for (int pos = 0; pos < n; ++pos) {
        MENUITEMINFOW info{};
        info.cbSize = sizeof(info);
        info.fMask = MIIM_ID | MIIM_SUBMENU | MIIM_STRING;
        wchar_t text[256] = {};
        info.dwTypeData = text;
        info.cch = 255;
        if (!GetMenuItemInfoW(m, static_cast<UINT>(pos), TRUE, &info)) continue;
        // A separator is appended with id 0, and ids start at 0x100, so it never matches and its
        // text comes back empty, as for a hidden item.
        bool same = i->items.empty() ? info.wID == i->id()
                                     : info.hSubMenu == const_cast<MenuItem*>(i)->menu();
        // The text as the menu holds it, with the tab and shortcut after the caption, cut at 255
        // characters.
        if (same) return text;
    }
    return {};
}

UINT menuItemId(const ws::MenuItem* item) {
    auto* i = dynamic_cast<const MenuItem*>(item);
    return i ? i->id() : 0;
}

HWND menuItemWindow(const ws::MenuItem* item) {
    auto* i = dynamic_cast<const MenuItem*>(item);
    Container* up = i ? i->parent : nullptr;
    while (auto* parentItem = dynamic_cast<MenuItem*>(up)) up = parentItem->parent;
    auto* bar = dynamic_cast<MainMenu*>(up);
    return bar ? bar->window_ : nullptr;
}

HMENU menuHandle(const ws::MainMenu* menu) {
    auto* m = dynamic_cast<const MainMenu*>(menu);
    return m ? const_cast<MainMenu*>(m)->menu() : nullptr;
}

void setMenuWindow(ws::MainMenu* menu, HWND form) {
    auto* m = dynamic_cast<MainMenu*>(menu);
    if (!m) return;
    // The old key must go while window_ still names it; a null form then leaves the menu
    // unregistered, and shortcutPressed no longer finds it.
    if (m->window_) menusByWindow().erase(m->window_);
    m->window_ = form;
    if (form) menusByWindow()[form] = m;
}

}  // namespace vcl::win32

namespace vcl::ws {

std::unique_ptr<MenuItem> createMenuItem(Events& events) {
    initialize();
    return std::make_unique<win32::MenuItem>(events);
}

std::unique_ptr<MainMenu> createMainMenu() {
    initialize();
    return std::make_unique<win32::MainMenu>();
}

}  // namespace vcl::ws
