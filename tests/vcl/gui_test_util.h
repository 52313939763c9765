// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Driving forms and boxes the way a user would, the same on every backend of the GUI layer:
// schedule the interaction, then start the modal show; find controls by their names (the control
// names of the program); press keys, click, type; read back what the window shows; wait with a
// bounded poll, never a fixed sleep.
//
//     int result = guitest::showModal(*form, [&] { guitest::key(*form, guitest::kReturn); });
//
// Keys are the virtual-key codes of the VCL ('Q', kReturn, kEscape ...) with a TShiftState.
// Texts are UTF-8, as the user types and reads them; the program's strings are code-page bytes.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "src/vcl/filectrl.h"
#include "src/vcl/forms.h"
#include "src/vcl/menus.h"
#include "src/platform/prompter.h"
#include "src/vcl/stdctrls.h"

namespace pellix::guitest {

// Makes sure the GUI is up (the tests run on an offscreen or virtual display).
void app();

// Runs the action once the event loop next runs, e.g. inside a modal show started right after.
// Failures and exceptions inside it are reported to the running test.
void later(std::function<void()> action);

// Runs a queued action: what it raises fails the running test instead of the event loop.
void runGuarded(const std::function<void()>& action);

// Runs the action once the event loop has nothing else to do. An action that queues itself again
// this way runs once each time the program lets events through, where one queued again with later
// could keep a loop that lets through all that waits (ProcessMessages on Windows) from ending.
void whenIdle(std::function<void()> action);

// Processes events until the condition holds or the time is up; returns the condition.
bool waitFor(const std::function<bool()>& condition, int timeoutMs = 5000);

// Calls onExpiry from the event loop when the scope is still alive after timeoutMs, to take down
// what a broken test left open.
class Watchdog {
  public:
    Watchdog(int timeoutMs, std::function<void()> onExpiry);
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

  private:
    struct Timer;
    std::unique_ptr<Timer> timer_;
};

// Runs the action once the condition holds, looking again each time the program lets events
// through (never waiting itself, so that the program's own work goes on meanwhile, as under a
// progress box). Stops looking when the scope ends.
class When {
  public:
    When(std::function<bool()> condition, std::function<void()> action);
    ~When();
    When(const When&) = delete;
    When& operator=(const When&) = delete;
    // The condition held (and the action ran).
    bool happened() const;

    struct State;

  private:
    std::shared_ptr<State> state_;
};

// Runs form.ShowModal() with the action queued inside it. A modal loop still running after
// timeoutMs fails the test and is ended with mrCancel, so a broken test never hangs.
int showModal(vcl::TForm& form, std::function<void()> action, int timeoutMs = 10000);

// ---- windows

// Makes a shown window the active one, as a window manager does.
void activate(vcl::TForm& form);
// The window or control is on the screen (its window is shown and it is not hidden).
bool isShown(const vcl::TControl& control);
// The form's window is the active one and a control in it has the keyboard focus.
bool isActive(vcl::TForm& form);
// A control of that name on any form, shown or not; waitForShown waits for a shown one.
vcl::TControl* findControl(const std::string& name);
vcl::TControl* waitForShown(const std::string& name, int timeoutMs = 5000);
// A shown control of that name now, or nullptr.
vcl::TControl* findShown(const std::string& name);
// The control of the form that has the keyboard focus, or nullptr.
vcl::TWinControl* focusedControl(vcl::TForm& form);
// The control's own window has the keyboard focus.
bool hasFocus(const vcl::TWinControl& control);
// Closes a window as its close box does.
void closeBox(vcl::TForm& form);
// The window's title bar offers a close box.
bool hasCloseBox(const vcl::TForm& form);
#ifdef _WIN32
// Ends the desktop session as Windows ends it, through the form's window: the question whether
// it may end, then the end.
void endSession(vcl::TForm& form);
#endif

// ---- keys, mouse, menus

inline constexpr std::uint16_t kBack = 0x08;
inline constexpr std::uint16_t kTab = 0x09;
inline constexpr std::uint16_t kReturn = 0x0D;
inline constexpr std::uint16_t kEscape = 0x1B;
inline constexpr std::uint16_t kSpace = 0x20;
inline constexpr std::uint16_t kHome = 0x24;
inline constexpr std::uint16_t kLeft = 0x25;
inline constexpr std::uint16_t kUp = 0x26;
inline constexpr std::uint16_t kRight = 0x27;
inline constexpr std::uint16_t kDown = 0x28;
inline constexpr std::uint16_t kEnd = 0x23;

// A key as the user presses it: to the control, or for a form to its focused control.
void key(vcl::TControl& target, std::uint16_t vk, vcl::TShiftState shift = {});
// Text as the user types it, character by character (any character, also those no key of the
// keyboard map names), into the control or the form's focused control.
void typeText(vcl::TControl& target, const std::string& utf8);
// A left click in the middle of the control.
void click(vcl::TControl& target);
// Clicks on a row of a list control, with ssCtrl/ssShift for extending the selection.
void clickRow(vcl::TCustomListBox& list, int row, vcl::TShiftState shift = {});
// The two clicks of a double click on a row: the first selects, the second is the double click.
void doubleClickRow(vcl::TCustomListBox& list, int row);
// The user chooses the item from its menu.
void chooseMenuItem(vcl::TMenuItem& item);
// The user opens the drop-down list of the box, and closes it again.
void dropDown(vcl::TDriveComboBox& box);
void closeUp(vcl::TDriveComboBox& box);
// The user picks the entry shown as `text` from the box's list.
void pick(vcl::TDriveComboBox& box, const std::string& text);

// ---- what the window shows

struct Rect {
    int left = 0, top = 0, width = 0, height = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};
std::ostream& operator<<(std::ostream& os, const Rect& r);

// Where the control is shown, in its parent's client area.
Rect shownBounds(const vcl::TControl& control);
// Where the form's window is on the screen, its frame included; and the part of that screen that
// windows may take.
Rect shownFrame(const vcl::TForm& form);
Rect shownWorkArea(const vcl::TForm& form);
// Scrolls the client area of the control's form, where it scrolls, until the control shows; true
// when the whole control is then inside the part of the client area that the window shows.
bool scrollIntoView(const vcl::TControl& control);
// The pointer over the program's windows (crDefault: each window's own).
vcl::TCursor shownCursor();
// Where the form's client area is shown in the window, inside its frame and title bar: below the
// menu bar when the form has one. (Scrolling, only the part the window shows.)
Rect shownClientArea(const vcl::TForm& form);
// The text shown: a window's title, a label's, button's or edit's text, a box's current entry.
std::string shownText(const vcl::TControl& control);
// The tooltip that pointing at the control shows; "" for none.
std::string shownHint(const vcl::TControl& control);
// The character height in pixels and the weight of the font the control draws with.
struct ShownFont {
    int pixelHeight = 0;
    bool bold = false;
};
ShownFont shownFont(const vcl::TControl& control);
// The character an edit shows for each character of its text; '\0' when the text shows.
char shownPasswordChar(const vcl::TEdit& edit);
// The entries a list or drop-down box shows, in order.
std::vector<std::string> shownItems(const vcl::TWinControl& control);
// The rows a list shows selected (once the list has handed its changes on).
std::vector<int> shownSelection(vcl::TCustomListBox& list);
// The captions of the form's menu bar, as set ("&File").
std::vector<std::string> shownMenuBar(const vcl::TForm& form);
// The shortcut a menu item answers to, as "Ctrl+Q"; "" for none.
std::string shownShortCut(const vcl::TMenuItem& item);

// A picture as drawn: its pixels as 0xAARRGGBB, row by row from the top.
struct ShownPicture {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;
    bool empty() const { return pixels.empty(); }
    std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
    friend bool operator==(const ShownPicture&, const ShownPicture&) = default;
};
// The icon in the form's title bar drawn at size x size pixels; with nullptr the desktop's icon
// for the program (task switcher). Empty for none.
ShownPicture shownIcon(const vcl::TForm* form, int size = 32);

// ---- the system's message boxes (the prompter the program installs)

struct ShownBox {
    std::string caption;
    std::string text;  // as shown: markup in it is shown as it stands
    PromptIcon icon = PromptIcon::None;
    std::vector<std::string> buttons;  // the answers' names ("Yes", "No", ...), left to right
    std::vector<std::string> labels;   // what the buttons say ("&Yes", "OK", ...)
};
// The box being shown, waiting for one to appear.
std::optional<ShownBox> waitForBox(int timeoutMs = 5000);
bool boxShown();
// Presses the button of the open box that answers `name` ("OK", "Cancel", "Yes", ...).
void pressBoxButton(const std::string& name);
// A key pressed in the open box.
void boxKey(std::uint16_t vk);
// Shuts the open box with its close box.
void closeOpenBox();
// Takes down every box still open, answering nothing (for a test's clean-up).
void dismissBoxes();

// A fresh vcl::Application for the life of the scope; the previous one is put back.
class ApplicationScope {
  public:
    ApplicationScope();
    ~ApplicationScope();
    ApplicationScope(const ApplicationScope&) = delete;
    ApplicationScope& operator=(const ApplicationScope&) = delete;

  private:
    vcl::TApplication* previous_;
    std::string title_;
};

// The screen's pixels per inch, as the backend tells the GUI layer, set to ppi for the life of
// the scope whatever the machine's is; forms made meanwhile scale by it.
class PixelsPerInchScope {
  public:
    explicit PixelsPerInchScope(int ppi);
    ~PixelsPerInchScope();
    PixelsPerInchScope(const PixelsPerInchScope&) = delete;
    PixelsPerInchScope& operator=(const PixelsPerInchScope&) = delete;
};

// The system's own boxes as the process's prompter for the life of the scope.
class SystemPrompterScope {
  public:
    SystemPrompterScope();
    ~SystemPrompterScope();
    SystemPrompterScope(const SystemPrompterScope&) = delete;
    SystemPrompterScope& operator=(const SystemPrompterScope&) = delete;

  private:
    std::unique_ptr<Prompter> previous_;
};

}  // namespace pellix::guitest
