// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What a control's backend tells its component: the user's doings, reported from the event
// loop. Components derive from Events and handle what concerns them; an exception never leaves
// a handler (it ends in the application's exception box). The backends themselves are in
// widgetset.h.

namespace vcl::ws {

class Control;
class WinControl;
class Form;
class Label;
class Button;
class Edit;
class ListBox;
class ComboBox;
class MenuItem;
class MainMenu;
class EventLoop;

// Enter and Esc as a form sees them when no control took them.
enum class DialogKey { Enter, Escape };

class Events {
  public:
    // The control got the keyboard focus.
    virtual void focusEntered() {}
    // A button was pressed, a menu item chosen.
    virtual void clicked() {}
    // An edit's text changed, by the user or by the program.
    virtual void textChanged() {}
    // The user asks a window to close (its close box, Alt+F4).
    virtual void closeAsked() {}
    virtual void dialogKey(DialogKey) {}
    // The user resized a window; the client area's new size.
    virtual void clientResized(int, int) {}
    // The user selected (on) or deselected rows first..last of a list.
    virtual void rowsSelected(int, int, bool) {}
    // A click on a list, or a move in it with the keyboard, is done (after the mouse button
    // went up), and either touched a row or changed the selection.
    virtual void listClicked() {}
    virtual void listDoubleClicked() {}
    // A drop-down list is about to open.
    virtual void droppingDown() {}
    // The user picked the entry at index from a drop-down list.
    virtual void itemPicked(int) {}

  protected:
    Events() = default;
    ~Events() = default;
    Events(const Events&) = default;
    Events& operator=(const Events&) = default;
};

}  // namespace vcl::ws
