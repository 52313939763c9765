// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The main menu: TMainMenu holds a tree of TMenuItem; a form shows it once it is the form's Menu.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "src/vcl/classes.h"
#include "src/vcl/widgetset_events.h"

namespace vcl {

class TForm;
class TMainMenu;

// A key with modifiers, as the VCL encodes it: the virtual-key code in the low byte, scShift,
// scCtrl and scAlt above (Ctrl+Q is scCtrl + 'Q' = 16465).
using TShortCut = std::uint16_t;
inline constexpr TShortCut scNone = 0;
inline constexpr TShortCut scShift = 0x2000;
inline constexpr TShortCut scCtrl = 0x4000;
inline constexpr TShortCut scAlt = 0x8000;

enum TShiftStateFlag { ssShift, ssAlt, ssCtrl };
using TShiftState = Set<TShiftStateFlag>;
TShortCut ShortCut(std::uint16_t Key, TShiftState Shift);

// An entry of a menu. Caption "-" is a separator. Letters, digits, F1 to F12 and the editing
// and movement keys work as shortcuts.
class TMenuItem : public TComponent, protected ws::Events {
    std::string getCaption() const { return caption_; }
    void setCaption(const std::string& c);
    TShortCut getShortCut() const { return shortCut_; }
    void setShortCut(TShortCut s);
    bool getEnabled() const { return enabled_; }
    void setEnabled(bool e);
    bool getVisible() const { return visible_; }
    void setVisible(bool v);
    int getCount() const { return static_cast<int>(items_.size()); }
    TMenuItem* getItem(int i) const;
    TMenuItem* getParent() const { return parent_; }

  public:
    explicit TMenuItem(TComponent* AOwner);
    ~TMenuItem() override;

    Property<&TMenuItem::getCaption, &TMenuItem::setCaption> Caption{this};
    Property<&TMenuItem::getShortCut, &TMenuItem::setShortCut> ShortCut{this};
    Property<&TMenuItem::getEnabled, &TMenuItem::setEnabled> Enabled{this};
    Property<&TMenuItem::getVisible, &TMenuItem::setVisible> Visible{this};
    ReadOnlyProperty<&TMenuItem::getCount> Count{this};
    IndexedProperty<&TMenuItem::getItem> Items{this};
    ReadOnlyProperty<&TMenuItem::getParent> Parent{this};

    TNotifyEvent OnClick;

    // Appends a sub-item; an item that has one opens a menu.
    void Add(TMenuItem* Item);
    void Remove(TMenuItem* Item);
    virtual void Click();

    // The backend object that shows the item (none for the top of a main menu).
    ws::MenuItem* Backend() const { return backend_.get(); }

  private:
    friend class TMainMenu;
    TMenuItem(TComponent* AOwner, TMainMenu* root);
    void attachChild(TMenuItem* item);
    void detachChild(TMenuItem* item);
    void clicked() override;

    std::unique_ptr<ws::MenuItem> backend_;
    TMainMenu* root_ = nullptr;  // set for the top of a main menu
    TMenuItem* parent_ = nullptr;
    std::vector<TMenuItem*> items_;
    std::string caption_;
    TShortCut shortCut_ = scNone;
    bool enabled_ = true;
    bool visible_ = true;
};

class TMainMenu : public TComponent {
  public:
    explicit TMainMenu(TComponent* AOwner);
    ~TMainMenu() override;

    // The top of the tree; its sub-items are the menu bar's entries.
    TMenuItem* const Items;

    // The backend object that shows the menu bar.
    ws::MainMenu* Backend() const { return backend_.get(); }

  private:
    friend class TForm;
    friend class TMenuItem;
    void setForm(TForm* form);

    std::unique_ptr<ws::MainMenu> backend_;
    TForm* form_ = nullptr;
};

}  // namespace vcl
