// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The seam between the components and what they are shown with, as the LCL's widgetset: every
// control, form, menu and list holds a backend object behind one of these small interfaces, and
// the component code is the same on every platform. One backend is linked in: vcl/qt (Qt 6
// Widgets) or vcl/win32 (Windows' own controls). Components tell their backend what to show;
// the backend tells its component what the user did, through ws::Events.
//
// Geometry and font heights are in the pixels the backend shows: the components scale their
// forms' designed numbers to the screen's pixels per inch (pixelsPerInch) before they get here,
// and what comes back (sizes, areas) back to the forms' numbers. Strings are the program's: bytes
// of the PC's ANSI code page; a backend that shows text some other way converts in one place of
// its own. The backend never calls the component while being told something, except where an
// interface says so.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "src/vcl/comctrls.h"
#include "src/vcl/controls.h"
#include "src/vcl/forms.h"
#include "src/vcl/stdctrls.h"
#include "src/vcl/widgetset_events.h"

namespace pellix {
class Prompter;
}

namespace vcl::ws {

struct Rect {
    int left = 0, top = 0, width = 0, height = 0;
};
struct Size {
    int width = 0, height = 0;
};

// A font as the VCL describes it: a negative height is the character height in pixels, a
// positive one the height of the whole cell.
struct Font {
    std::string name;
    int height = 0;
    bool bold = false, italic = false, underline = false, strikeOut = false;
};

class Control {
  public:
    virtual ~Control() = default;
    // The component goes: nothing is reported to it from now on.
    virtual void detach() = 0;
    // The control's name, for finding it from outside (tests, accessibility).
    virtual void setName(const std::string& name) = 0;
    // Placed on the parent's client area; nullptr takes it off (and out of sight).
    virtual void setParent(WinControl* parent) = 0;
    virtual void setBounds(const Rect& r) = 0;
    virtual void setVisible(bool visible) = 0;
    virtual void setEnabled(bool enabled) = 0;
    virtual void setFont(const Font& font) = 0;
    // The tooltip; "" for none.
    virtual void setHint(const std::string& text) = 0;
};

class WinControl : public Control {
  public:
    virtual void setFocus() = 0;
    virtual bool hasFocus() const = 0;
    // A control without a tab stop still takes the focus from a click.
    virtual void setTabStop(bool on) = 0;
    // The control takes the keyboard focus at all.
    virtual bool focusable() const = 0;
    // The order in which Tab goes through these children of this control.
    virtual void setTabOrder(const std::vector<WinControl*>& children) = 0;
};

// The text of a label, one line or wrapped, never taking the focus.
class Label : public Control {
  public:
    // With accelerators, '&' marks the next character and "&&" is a plain '&'.
    virtual void setText(const std::string& text, bool accelerators) = 0;
    virtual void setAlignment(TAlignment a) = 0;
    virtual void setWordWrap(bool wrap) = 0;
    // The size the text needs in the label's font: on one line, or wrapped at wrapWidth.
    virtual Size neededSize(int wrapWidth) const = 0;
};

// Pressing it reports clicked().
class Button : public WinControl {
  public:
    virtual void setCaption(const std::string& caption) = 0;
    // Drawn as the button that Enter presses.
    virtual void setDefault(bool on) = 0;
};

// A one-line text field; any change of the text reports textChanged().
class Edit : public WinControl {
  public:
    virtual std::string text() const = 0;
    // The text as the user typed it fits the code page (else text() has '?' for what does not).
    virtual bool textFits() const = 0;
    virtual void setText(const std::string& text) = 0;
    // '\0' shows the text.
    virtual void setPasswordChar(char c) = 0;
    // 0 is no limit.
    virtual void setMaxLength(int n) = 0;
    virtual void setReadOnly(bool on) = 0;
};

enum class SelectionMode { Single, Extended, Toggle };

// A list of rows. The program's changes are never reported back; the user's selections are
// (rowsSelected), and so are the user's clicks, once done (listClicked, listDoubleClicked).
class ListBox : public WinControl {
  public:
    // Every row anew, none selected.
    virtual void setRows(const std::vector<ListRow>& rows) = 0;
    virtual void insertRow(int at, const ListRow& row) = 0;
    // The row goes with its selection; the other rows keep theirs.
    virtual void removeRow(int at) = 0;
    virtual void setRowText(int at, const std::string& text) = 0;
    virtual void setSelectionMode(SelectionMode mode) = 0;
    // May be shown later, many changes at once (selections of large lists stay cheap).
    virtual void setSelected(int row, bool on) = 0;
    virtual void setAllSelected(bool on) = 0;
    // The row with the focus frame (-1: none), scrolled into view; with select it is the only
    // row selected (a single-selection list), or with -1 none is.
    virtual void setCaret(int row, bool select) = 0;
    virtual int caret() const = 0;
    // Rows of this height; 0 takes the font's.
    virtual void setRowHeight(int height) = 0;
    virtual int rowHeight() const = 0;
    // Folder rows show an open or closed folder.
    virtual void showFolderIcons() = 0;
};

// A drop-down list to pick from. droppingDown() comes before the list opens (the component may
// set new items then), itemPicked() when the user picked.
class ComboBox : public WinControl {
  public:
    virtual void setItems(const std::vector<std::string>& texts) = 0;
    // -1: none.
    virtual void setCurrent(int index) = 0;
    virtual int current() const = 0;
    // Entries show a drive.
    virtual void showDriveIcons() = 0;
};

// A bar filled from min to max up to position; it reports nothing.
class ProgressBar : public Control {
  public:
    virtual void setRange(int min, int max) = 0;
    virtual void setPosition(int position) = 0;
};

// An entry of a menu; choosing it reports clicked().
class MenuItem {
  public:
    virtual ~MenuItem() = default;
    virtual void detach() = 0;
    // "-" is a separator.
    virtual void setCaption(const std::string& caption) = 0;
    virtual void setShortCut(std::uint16_t shortCut) = 0;
    virtual void setEnabled(bool enabled) = 0;
    virtual void setVisible(bool visible) = 0;
    // Sub-items, which make this item open a menu.
    virtual void add(MenuItem* child) = 0;
    virtual void remove(MenuItem* child) = 0;
};

// A menu bar's entries.
class MainMenu {
  public:
    virtual ~MainMenu() = default;
    virtual void add(MenuItem* item) = 0;
    virtual void remove(MenuItem* item) = 0;
};

// A window of its own. Its closing, Enter and Esc are its component's decisions (closeAsked,
// dialogKey).
class Form : public WinControl {
  public:
    virtual void setCaption(const std::string& caption) = 0;
    // systemMenu: the title bar has its system menu and close box (the VCL's biSystemMenu).
    virtual void setBorderStyle(TFormBorderStyle style, bool systemMenu) = 0;
    // The client area, below the menu bar; a sizeable window can be resized by the user after
    // (clientResized), the others keep this size.
    virtual void setClientSize(int width, int height, bool userSizeable) = 0;
    // The window's place on the screen.
    virtual void move(int left, int top) = 0;
    // The screen the window is on, or would be.
    virtual Rect screenArea() const = 0;
    // The part of that screen that windows may take: the screen less the desktop's panels and
    // task bars.
    virtual Rect workArea() const = 0;
    // setVisible(true) shows the window in front, active.
    virtual bool shown() const = 0;
    // Only this window (and the boxes it opens) takes input while on.
    virtual void setModal(bool on) = 0;
    // The menu bar; nullptr for none. Called again when the bar's entries changed.
    virtual void setMenu(MainMenu* menu) = 0;
    // The title bar's icon: a picture's bytes (isPicture), "" for none.
    virtual void setIcon(const std::string& picture) = 0;
    // The client area (setClientSize) shows part of a larger one of width x height, which the
    // user scrolls through, and which the controls are placed on; a size no larger than the
    // client area's ends the scrolling.
    virtual void setScrollRange(int width, int height) = 0;
};

// A nested message loop: run() handles events until quit() (or at once when quit() came
// since the last run()).
class EventLoop {
  public:
    virtual ~EventLoop() = default;
    virtual void run() = 0;
    virtual void quit() = 0;
};

// ---- what the backend linked in makes

void initialize();
void processMessages();
std::unique_ptr<EventLoop> createEventLoop();

// owner: the form the window stays above, or nullptr.
std::unique_ptr<Form> createForm(Events& events, Form* owner);
std::unique_ptr<Label> createLabel(Events& events);
std::unique_ptr<Button> createButton(Events& events);
std::unique_ptr<Edit> createEdit(Events& events);
std::unique_ptr<ListBox> createListBox(Events& events);
std::unique_ptr<ComboBox> createComboBox(Events& events);
std::unique_ptr<ProgressBar> createProgressBar(Events& events);
std::unique_ptr<MenuItem> createMenuItem(Events& events);
std::unique_ptr<MainMenu> createMainMenu();

// The screen's pixels per inch, as the desktop sizes text and controls; the forms' numbers are
// scaled by it against the 96 they are designed for. On Windows the system's DPI; on Qt the
// logical DPI in Qt's device-independent pixels, which Qt maps to the screen's pixels by itself
// (96 where Qt scales by the device pixel ratio), so that nothing is scaled twice.
int pixelsPerInch();
// What pixelsPerInch() answers from now on, whatever the screen's is (tests); 0 gives the
// system's back. The backend's own boxes and sizes follow it too.
void setPixelsPerInch(int ppi);

// The mouse pointer over every window of the program (crDefault: each window's own).
void setScreenCursor(TCursor cursor);

// The program's icon on the desktop (task switcher, the system's boxes); "" for none. May come
// before initialize().
void setApplicationIcon(const std::string& picture);
// The bytes of the resource of that name that the program carries (its MAINICON ...), or none.
std::optional<std::string> resource(const std::string& name);
// The bytes are a picture this backend can show.
bool isPicture(const std::string& data);

// Texts compared with case ignored, by the letters of the code page; <0, 0 or >0.
int compareText(const std::string& a, const std::string& b);
// A key that puts names in order with case ignored (byte order of the keys).
std::string sortKey(const std::string& text);

}  // namespace vcl::ws
