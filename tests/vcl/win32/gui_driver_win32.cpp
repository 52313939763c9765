// SPDX-License-Identifier: GPL-3.0-or-later
// The test driver on the Win32 backend: the user's keys and clicks as the messages Windows would
// post, what the windows show read back through the Win32 API, the boxes found among the
// thread's dialogs. It runs under Wine on a virtual display.

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>

#include "tests/vcl/gui_test_util.h"
#include "src/vcl/win32/win32_backend.h"

#include <commctrl.h>

namespace pellix::guitest {

namespace w32 = vcl::win32;

namespace {

// The callers take null to mean that the control has no window.
HWND hwndOf(const vcl::TControl& c) {
    return w32::hwndOf(c.Backend());
}

// The buffer starts out zeroed, so a null or dead window gives an empty name, which matches no
// class in isClass.
std::wstring className(HWND h) {
    wchar_t cls[64] = {};
    GetClassNameW(h, cls, 64);
    return cls;
}
bool isClass(HWND h, const wchar_t* cls) {
    // Window class names are not case-sensitive in Windows, so they are compared without regard to
    // case.
    return lstrcmpiW(className(h).c_str(), cls) == 0;
}

// ---- the driver's own window: queued actions and watchdogs run from whatever loop is running

constexpr UINT kRunLater = WM_APP + 1;
// Actions run in the order they were queued, one for each kRunLater message.
std::deque<std::function<void()>>& queued() {
    static std::deque<std::function<void()>> q;
    return q;
}
// Actions waiting for their timer, by timer id. An entry is removed when it fires or when its
// watchdog is destroyed.
std::map<UINT_PTR, std::function<void()>>& timers() {
    static std::map<UINT_PTR, std::function<void()>> t;
    return t;
}

LRESULT CALLBACK driverProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == kRunLater) {
        if (queued().empty()) return 0;
        // Taken off the queue before it runs, because an action may pump messages itself and so
        // re-enter this procedure. Left at the front, it would be started a second time by the
        // next message.
        std::function<void()> action = std::move(queued().front());
        queued().pop_front();
        runGuarded(action);
        return 0;
    }
    if (msg == WM_TIMER) {
        // A Windows timer repeats until it is killed. Killing it before the action runs makes it
        // fire once, even if the action pumps messages for longer than the interval.
        KillTimer(hwnd, wp);
        auto it = timers().find(wp);
        // KillTimer does not take back a WM_TIMER that is already in the queue, so one may arrive
        // after its watchdog is gone. It finds no entry and is dropped.
        if (it == timers().end()) return 0;
        std::function<void()> action = std::move(it->second);
        timers().erase(it);
        runGuarded(action);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

HWND driver() {
    static HWND window = [] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = driverProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"PellixTestDriver";
        RegisterClassW(&wc);
        // A message-only window is never shown and is not enumerated with the others, so it cannot
        // get in the way of the search for boxes. Its messages go to the thread that first called
        // driver, whichever loop that thread is running.
        return CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                               wc.hInstance, nullptr);
    }();
    return window;
}

// ---- keys

struct Modifiers {
    // Sets Shift, Ctrl and Alt in this thread's key table for as long as the object lives, for
    // code that asks GetKeyState while it handles a message. The other keys keep their state, and
    // the destructor puts the whole table back.
    explicit Modifiers(vcl::TShiftState shift) {
        GetKeyboardState(saved_);
        BYTE state[256];
        std::copy(std::begin(saved_), std::end(saved_), std::begin(state));
        // The high bit of an entry marks the key as held down.
        auto set = [&](int vk, bool on) { state[vk] = on ? 0x80 : 0; };
        set(VK_SHIFT, shift.Contains(vcl::ssShift));
        set(VK_CONTROL, shift.Contains(vcl::ssCtrl));
        set(VK_MENU, shift.Contains(vcl::ssAlt));
        SetKeyboardState(state);
    }
    ~Modifiers() { SetKeyboardState(saved_); }
    Modifiers(const Modifiers&) = delete;
    Modifiers& operator=(const Modifiers&) = delete;

  private:
    BYTE saved_[256] = {};
};

// Packs the lParam of a key message: repeat count 1 in the low word, the scan code from bit 16,
// Alt in bit 29. A release sets bits 30 and 31, for a key that was down and is now going up. With
// scan code 1, the press is 0x00010001 and the release 0xC0010001.
LPARAM keyData(UINT vk, bool up, bool alt) {
    UINT scan = MapVirtualKeyW(vk, MAPVK_VK_TO_VSC);
    LPARAM lp = 1 | (static_cast<LPARAM>(scan) << 16);
    if (alt) lp |= 1 << 29;
    if (up) lp |= static_cast<LPARAM>(3u) << 30;
    return lp;
}

// Where the user's keys go: the control itself, or the focused control of a form.
HWND keyTarget(vcl::TControl& target) {
    HWND h = hwndOf(target);
    if (h && dynamic_cast<vcl::TForm*>(&target)) {
        HWND f = GetFocus();
        // Focus counts only inside the form. If it lies in another window, the form itself gets
        // the key.
        if (f && (f == h || IsChild(h, f))) return f;
    }
    return h;
}

// A message handled as the program's loop handles one, here and now: what the user does
// happens before anything else waiting in the queue (a test's later steps among it).
void deliver(MSG m) {
    // A message used up here goes no further, so it makes no characters either.
    if (w32::preTranslate(m)) return;
    TranslateMessage(&m);
    DispatchMessageW(&m);
    // The characters the key makes, which TranslateMessage queued.
    MSG c;
    // Only character messages for this window are taken out of the queue; anything else stays for
    // the loop that is running.
    while (PeekMessageW(&c, m.hwnd, WM_CHAR, WM_SYSDEADCHAR, PM_REMOVE))
        if (!w32::preTranslate(c)) DispatchMessageW(&c);
}

void sendKey(HWND to, UINT vk, vcl::TShiftState shift) {
    // Held over both the press and the release, so that each is handled with the same modifiers
    // down.
    Modifiers m(shift);
    bool alt = shift.Contains(vcl::ssAlt);
    MSG msg{};
    msg.hwnd = to;
    // Windows sends keys pressed with Alt as the SYS messages, which is how menus and accelerators
    // get to see them.
    msg.message = alt ? WM_SYSKEYDOWN : WM_KEYDOWN;
    msg.wParam = vk;
    msg.lParam = keyData(vk, false, alt);
    deliver(msg);
    // The press may have destroyed the window, as Esc does to a box, and the release then has
    // nowhere to go.
    if (!IsWindow(to)) return;
    msg.message = alt ? WM_SYSKEYUP : WM_KEYUP;
    msg.lParam = keyData(vk, true, alt);
    deliver(msg);
}

POINT centre(HWND h) {
    RECT r;
    GetClientRect(h, &r);
    return {(r.right - r.left) / 2, (r.bottom - r.top) / 2};
}

void mouse(HWND h, UINT msg, POINT at, WPARAM keys) {
    // Sent rather than posted: the window has dealt with the click by the time this returns. The
    // position is in the window's client coordinates.
    SendMessageW(h, msg, keys, MAKELPARAM(at.x, at.y));
}

// Mouse messages carry Shift and Ctrl in wParam. There is no such flag for Alt, so it is left out.
WPARAM mouseKeys(vcl::TShiftState shift) {
    WPARAM k = 0;
    if (shift.Contains(vcl::ssShift)) k |= MK_SHIFT;
    if (shift.Contains(vcl::ssCtrl)) k |= MK_CONTROL;
    return k;
}

// ---- boxes

// The box in front: a dialog window of this thread that is shown and takes input.
HWND openBox() {
    HWND found = nullptr;
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND h, LPARAM p) CALLBACK -> BOOL {
            // "#32770" is the system's own dialog class. A dialog that has a modal one open above
            // it is disabled, so the test for enabled windows passes over it and finds the one
            // that can be answered.
            if (isClass(h, L"#32770") && IsWindowVisible(h) && IsWindowEnabled(h)) {
                *reinterpret_cast<HWND*>(p) = h;
                // Stops the enumeration at the first match.
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

// Names a button by its id and not by its caption, so accelerators and wording play no part. An
// unknown id gives an empty name.
const char* nameOfId(int id) {
    switch (id) {
        case IDOK:
            return "OK";
        case IDCANCEL:
            return "Cancel";
        case IDABORT:
            return "Abort";
        case IDRETRY:
            return "Retry";
        case IDIGNORE:
            return "Ignore";
        case IDYES:
            return "Yes";
        case IDNO:
            return "No";
        case w32::kIdNoToAll:
            return "No to All";
        case w32::kIdYesToAll:
            return "Yes to All";
        default:
            return "";
    }
}

std::vector<HWND> boxButtons(HWND box) {
    std::vector<HWND> out;
    for (HWND c = GetWindow(box, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
        if (isClass(c, L"Button") && IsWindowVisible(c)) out.push_back(c);
    // The children come in window order, which need not be the order on the screen, so they are
    // sorted by their left edge.
    std::sort(out.begin(), out.end(), [](HWND a, HWND b) {
        RECT ra, rb;
        GetWindowRect(a, &ra);
        GetWindowRect(b, &rb);
        return ra.left < rb.left;
    });
    return out;
}

PromptIcon boxIcon(HWND box) {
    for (HWND c = GetWindow(box, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        if (!isClass(c, L"Static") || (GetWindowLongPtrW(c, GWL_STYLE) & SS_TYPEMASK) != SS_ICON)
            continue;
        auto icon = reinterpret_cast<HICON>(SendMessageW(c, STM_GETICON, 0, 0));
        if (!icon) continue;
        struct Known {
            LPCWSTR res;
            PromptIcon icon;
        };
        // LoadIconW returns the same shared handle each time for a system icon, so comparing
        // handles is enough. An icon from elsewhere matches none of them and the box counts as
        // having no icon.
        for (Known k : {Known{IDI_INFORMATION, PromptIcon::Information},
                        Known{IDI_WARNING, PromptIcon::Warning}, Known{IDI_ERROR, PromptIcon::Error},
                        Known{IDI_QUESTION, PromptIcon::Question}})
            if (LoadIconW(nullptr, k.res) == icon) return k.icon;
    }
    return PromptIcon::None;
}


// Reads one entry of a list box or combo box. The length comes first, and one more character is
// reserved for the terminator: five characters need a buffer of six, which is then cut back to the
// five copied. A row that does not exist gives a negative length and an empty text.
std::wstring listText(HWND h, int i, bool combo) {
    auto n = SendMessageW(h, combo ? CB_GETLBTEXTLEN : LB_GETTEXTLEN, static_cast<WPARAM>(i), 0);
    if (n < 0) return {};
    std::wstring t(static_cast<std::size_t>(n) + 1, L'\0');
    n = SendMessageW(h, combo ? CB_GETLBTEXT : LB_GETTEXT, static_cast<WPARAM>(i),
                     reinterpret_cast<LPARAM>(t.data()));
    t.resize(static_cast<std::size_t>(std::max<LRESULT>(n, 0)));
    return t;
}

}  // namespace

void app() {
    // A static's initialiser runs once, so every entry point can call app without starting the
    // application twice.
    static bool done = [] {
        vcl::Application->Initialize();
        driver();
        return true;
    }();
    (void)done;
}

void later(std::function<void()> action) {
    app();
    // Queued before the message is posted, so that each message finds its action waiting.
    queued().push_back(std::move(action));
    PostMessageW(driver(), kRunLater, 0, 0);
}

namespace {
UINT_PTR startTimer(int ms, std::function<void()> action) {
    app();
    static UINT_PTR next = 1;
    // Ids are not used again, so a late message from an old timer cannot set off the action of a
    // newer one.
    UINT_PTR id = next++;
    timers()[id] = std::move(action);
    SetTimer(driver(), id, static_cast<UINT>(ms), nullptr);
    return id;
}
}  // namespace

// A timer's message is made only once nothing else waits in the queue, and the next only once
// its time has come again: the pump of ProcessMessages, which handles messages until none waits,
// ends between two of them. (A message posted anew from its own handler would keep it going.)
void whenIdle(std::function<void()> action) {
    startTimer(USER_TIMER_MINIMUM, std::move(action));
}

bool waitFor(const std::function<bool()>& condition, int timeoutMs) {
    // The difference of two counts is right across the count's wrap (XP has no 64-bit count).
    const DWORD start = GetTickCount();
    // The condition is tried before any message is handled, so one that already holds returns at
    // once. Pumping also runs queued actions, which means that a later step of the test can run
    // inside this wait.
    while (!condition()) {
        // With unsigned counts, a start of 0xFFFFFFF0 and a count of 0x10 now give 0x20, that is
        // 32 ms, although the count has wrapped in between.
        if (GetTickCount() - start > static_cast<DWORD>(timeoutMs)) return false;
        w32::pumpWaiting();
        // Sleeps until input arrives, but for 5 ms at most, so a condition that changes without
        // any message is noticed as well.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
    return true;
}

// Keeps the Win32 id type inside this file; the Watchdog holds it only through a pointer.
struct Watchdog::Timer {
    UINT_PTR id = 0;
};

Watchdog::Watchdog(int timeoutMs, std::function<void()> onExpiry)
    : timer_(std::make_unique<Timer>()) {
    timer_->id = startTimer(timeoutMs, std::move(onExpiry));
}

Watchdog::~Watchdog() {
    // Both steps do no harm after the timer has fired. If its message is still in the queue,
    // driverProc finds no entry for it and the action does not run.
    KillTimer(driver(), timer_->id);
    timers().erase(timer_->id);
}

void activate(vcl::TForm& form) {
    HWND h = hwndOf(form);
    // Gives up quietly when the form has no window or does not appear in time; the caller's own
    // checks then show it.
    if (!h || !waitFor([&] { return IsWindowVisible(h) != FALSE; })) return;
    if (GetActiveWindow() == h) return;
    // Windows may refuse to bring a window to the foreground, so it is also made the active window
    // of this thread, and the wait below covers a change that takes a moment.
    SetForegroundWindow(h);
    SetActiveWindow(h);
    waitFor([&] { return GetActiveWindow() == h; }, 1000);
}

bool isShown(const vcl::TControl& control) {
    HWND h = hwndOf(control);
    return h && IsWindowVisible(h);
}

bool isActive(vcl::TForm& form) {
    HWND h = hwndOf(form);
    // An active window is not enough: a control of the form has to hold the focus too, so that
    // keys have somewhere to go.
    return h && GetActiveWindow() == h && focusedControl(form) != nullptr;
}

bool hasFocus(const vcl::TWinControl& control) {
    HWND focus = GetFocus();
    // The test for null comes first because a control without a window would otherwise equal "no
    // focus" and count as focused.
    return focus && hwndOf(control) == focus;
}

void closeBox(vcl::TForm& form) {
    HWND h = hwndOf(form);
    if (!h) {
        ADD_FAILURE() << "no window to close";
        return;
    }
    // The command a click on the close box gives, so the window goes through its usual closing
    // steps and may still refuse.
    SendMessageW(h, WM_SYSCOMMAND, SC_CLOSE, 0);
}

bool hasCloseBox(const vcl::TForm& form) {
    HWND h = hwndOf(form);
    // The close box in a caption comes with the system menu style.
    return h && (GetWindowLongPtrW(h, GWL_STYLE) & WS_SYSMENU);
}

void endSession(vcl::TForm& form) {
    HWND h = hwndOf(form);
    if (!h) {
        ADD_FAILURE() << "no window to end the session through";
        return;
    }
    // Windows asks first and announces the end afterwards. A refusal is recorded as a failure, yet
    // the end is still announced, so the test runs on to its finish.
    EXPECT_TRUE(SendMessageW(h, WM_QUERYENDSESSION, 0, 0)) << "the program kept the session from ending";
    SendMessageW(h, WM_ENDSESSION, TRUE, 0);
}

void key(vcl::TControl& target, std::uint16_t vk, vcl::TShiftState shift) {
    HWND to = keyTarget(target);
    if (!to) {
        ADD_FAILURE() << "no window to type into";
        return;
    }
    sendKey(to, vk, shift);
}

void typeText(vcl::TControl& target, const std::string& text) {
    // The target is fixed before the first character, so the whole text goes to one window even if
    // a character moves the focus.
    HWND to = keyTarget(target);
    if (!to) {
        ADD_FAILURE() << "no window to type into";
        return;
    }
    // The characters as an input method delivers them, also those no key of the layout names.
    for (wchar_t ch : w32::fromUtf8(text)) {
        // No key press goes with it, so handlers for key down see nothing of this text. A letter
        // beyond the first 65536 arrives as its two halves, one message each.
        MSG msg{};
        msg.hwnd = to;
        msg.message = WM_CHAR;
        msg.wParam = ch;
        msg.lParam = 1;
        deliver(msg);
    }
}

void click(vcl::TControl& target) {
    HWND h = hwndOf(target);
    if (!h) {
        ADD_FAILURE() << "no window to click";
        return;
    }
    POINT at = centre(h);
    mouse(h, WM_LBUTTONDOWN, at, MK_LBUTTON);
    // The flags of a release describe the state after it, so the left button is no longer among
    // them.
    mouse(h, WM_LBUTTONUP, at, 0);
}

namespace {
// The middle of a row, scrolled into view first.
POINT rowPoint(HWND list, int row) {
    RECT r{};
    SendMessageW(list, LB_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&r));
    RECT client;
    GetClientRect(list, &client);
    // The rectangle of a row out of sight lies above zero or below the client area. With rows of
    // 16 pixels in a list 100 high, row 10 spans 160 to 176 and has to be scrolled to. Near the
    // end the list may not scroll far enough to put the row on top, so its place is asked for
    // again.
    if (r.top < 0 || r.bottom > client.bottom) {
        SendMessageW(list, LB_SETTOPINDEX, static_cast<WPARAM>(row), 0);
        SendMessageW(list, LB_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&r));
    }
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}
}  // namespace

void clickRow(vcl::TCustomListBox& list, int row, vcl::TShiftState shift) {
    HWND h = hwndOf(list);
    if (!h) {
        ADD_FAILURE() << "the list has no window";
        return;
    }
    // The modifiers go into the key table and into the message flags, so code that reads either
    // one sees the same keys.
    Modifiers m(shift);
    POINT at = rowPoint(h, row);
    mouse(h, WM_LBUTTONDOWN, at, MK_LBUTTON | mouseKeys(shift));
    mouse(h, WM_LBUTTONUP, at, mouseKeys(shift));
}

void doubleClickRow(vcl::TCustomListBox& list, int row) {
    HWND h = hwndOf(list);
    if (!h) {
        ADD_FAILURE() << "the list has no window";
        return;
    }
    POINT at = rowPoint(h, row);
    mouse(h, WM_LBUTTONDOWN, at, MK_LBUTTON);
    mouse(h, WM_LBUTTONUP, at, 0);
    // For the second press Windows sends a double-click message in place of a button-down. Sent
    // messages are not combined into one, so the whole sequence is spelled out here.
    mouse(h, WM_LBUTTONDBLCLK, at, MK_LBUTTON);
    mouse(h, WM_LBUTTONUP, at, 0);
}

void chooseMenuItem(vcl::TMenuItem& item) {
    HWND window = w32::menuItemWindow(item.Backend());
    if (!window) {
        ADD_FAILURE() << "the menu item is on no window's menu";
        return;
    }
    // What Windows tells the window when the entry is chosen.
    SendMessageW(window, WM_COMMAND, MAKEWPARAM(w32::menuItemId(item.Backend()), 0), 0);
}

void dropDown(vcl::TDriveComboBox& box) {
    SendMessageW(hwndOf(box), CB_SHOWDROPDOWN, TRUE, 0);
}

void closeUp(vcl::TDriveComboBox& box) {
    SendMessageW(hwndOf(box), CB_SHOWDROPDOWN, FALSE, 0);
}

void pick(vcl::TDriveComboBox& box, const std::string& text) {
    HWND h = hwndOf(box);
    std::wstring want = w32::fromUtf8(text);
    auto n = static_cast<int>(SendMessageW(h, CB_GETCOUNT, 0, 0));
    for (int i = 0; i < n; ++i) {
        // The text has to match exactly, and the first entry that does is taken.
        if (listText(h, i, true) != want) continue;
        // What the box does when the user moves to an entry with the keyboard.
        SendMessageW(h, CB_SETCURSEL, static_cast<WPARAM>(i), 0);
        // Selecting an entry by message does not notify the parent, so the change is announced by
        // hand. Without this the program would not learn of it.
        SendMessageW(GetParent(h), WM_COMMAND,
                     MAKEWPARAM(GetDlgCtrlID(h), CBN_SELCHANGE), reinterpret_cast<LPARAM>(h));
        return;
    }
    ADD_FAILURE() << "the box has no entry " << text;
}

Rect shownBounds(const vcl::TControl& control) {
    HWND h = hwndOf(control);
    if (!h) return {};
    RECT r;
    GetWindowRect(h, &r);
    // For a child window the place is given within the parent's client area, for any other on the
    // screen. The style has to be checked because GetParent also returns the owner of a window
    // that is no child.
    if (HWND parent = GetParent(h); parent && (GetWindowLongPtrW(h, GWL_STYLE) & WS_CHILD))
        MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
    return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

Rect shownClientArea(const vcl::TForm& form) {
    HWND h = hwndOf(form);
    if (!h) return {};
    RECT window, client;
    GetWindowRect(h, &window);
    GetClientRect(h, &client);
    POINT origin{0, 0};
    ClientToScreen(h, &origin);
    // The offset of the client area from the window's outer corner. With the window at 100, 100
    // and the client area starting at 104, 126 on the screen, it is 4, 26.
    return {origin.x - window.left, origin.y - window.top, client.right, client.bottom};
}

Rect shownFrame(const vcl::TForm& form) {
    HWND h = hwndOf(form);
    if (!h) return {};
    RECT r;
    GetWindowRect(h, &r);
    return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

Rect shownWorkArea(const vcl::TForm& form) {
    MONITORINFO mi{};
    // GetMonitorInfoW needs the size filled in beforehand. A window that lies on no monitor is
    // measured against the primary one.
    mi.cbSize = sizeof(mi);
    GetMonitorInfoW(MonitorFromWindow(hwndOf(form), MONITOR_DEFAULTTOPRIMARY), &mi);
    const RECT& r = mi.rcWork;
    return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

bool scrollIntoView(const vcl::TControl& control) {
    HWND h = hwndOf(control);
    vcl::TForm* form = vcl::GetParentForm(const_cast<vcl::TControl*>(&control));
    if (!h || !form) return false;
    HWND window = hwndOf(*form);
    RECT client;
    GetClientRect(window, &client);
    // Moves the offset no further than needed. With a span of 100 and an offset of 0, a control
    // from 150 to 180 gives 80. The near edge is checked last and so wins for a control that is
    // too large: from 150 to 300, the offset first becomes 200 and then goes back to 150.
    auto fit = [](LONG& offset, LONG from, LONG to, LONG span) {
        if (to - offset > span) offset = to - span;
        if (from < offset) offset = from;
    };
    // The control's place on the whole scrolled area, then as far as the bars go.
    if (auto* scrolling = dynamic_cast<w32::FormBase*>(w32::windowOf(window))) {
        RECT r;
        GetWindowRect(h, &r);
        MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&r), 2);
        POINT at = scrolling->scrolled();
        // The rectangle is relative to what is visible now; adding the current scroll position
        // gives its place on the whole area.
        OffsetRect(&r, at.x, at.y);
        fit(at.x, r.left, r.right, client.right);
        fit(at.y, r.top, r.bottom, client.bottom);
        scrolling->scrollTo(at);
    }
    // Measured anew, since the bars may stop short of the position asked for. The result tells
    // whether the whole control is now within the client area.
    RECT r;
    GetWindowRect(h, &r);
    MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&r), 2);
    return r.left >= 0 && r.top >= 0 && r.right <= client.right && r.bottom <= client.bottom;
}

vcl::TCursor shownCursor() {
    HCURSOR c = w32::screenCursor();
    if (!c) return vcl::crDefault;
    // Shared system cursors keep one handle, so they can be compared directly. A cursor that is
    // set but matches neither of these is reported as the arrow.
    if (c == LoadCursorW(nullptr, IDC_WAIT)) return vcl::crHourGlass;
    if (c == LoadCursorW(nullptr, IDC_APPSTARTING)) return vcl::crAppStart;
    return vcl::crArrow;
}

std::string shownText(const vcl::TControl& control) {
    HWND h = hwndOf(control);
    if (!h) return {};
    if (isClass(h, L"ComboBox")) {
        // Taken from the selected entry; a negative index means that none is selected, and the
        // text is empty.
        auto cur = static_cast<int>(SendMessageW(h, CB_GETCURSEL, 0, 0));
        return cur < 0 ? std::string() : w32::utf8(listText(h, cur, true));
    }
    std::wstring text = w32::windowText(h);
    // A label that shows accelerators underlines the letter after '&' and shows "&&" as '&'.
    if (isClass(h, L"Static") && !(GetWindowLongPtrW(h, GWL_STYLE) & SS_NOPREFIX)) {
        std::wstring shown;
        // "&Save && close" becomes "Save & close": a single '&' is dropped, and of a pair one is
        // kept and the other skipped. A lone '&' at the end disappears as well.
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] != L'&') {
                shown += text[i];
            } else if (i + 1 < text.size() && text[i + 1] == L'&') {
                shown += L'&';
                ++i;
            }
        }
        text = shown;
    }
    return w32::utf8(text);
}

std::string shownHint(const vcl::TControl& control) {
    HWND h = hwndOf(control);
    if (!h) return {};
    // Zeroed, so that a control with no hint registered reads as an empty string.
    wchar_t text[512] = {};
    TOOLINFOW ti{};
    ti.cbSize = sizeof(ti);
    // The tooltip finds a hint by this pair, the parent's window and the control's handle as id;
    // both have to match the way the hint was registered.
    ti.hwnd = GetParent(h);
    ti.uId = reinterpret_cast<UINT_PTR>(h);
    ti.lpszText = text;
    SendMessageW(w32::tooltip(), TTM_GETTEXTW, 512, reinterpret_cast<LPARAM>(&ti));
    return w32::utf8(text);
}

ShownFont shownFont(const vcl::TControl& control) {
    HWND h = hwndOf(control);
    auto font = h ? reinterpret_cast<HFONT>(SendMessageW(h, WM_GETFONT, 0, 0)) : nullptr;
    if (!font) return {};
    LOGFONTW lf{};
    GetObjectW(font, sizeof(lf), &lf);
    // A negative height is already the character height: -13 means 13 pixels. A positive one
    // measures the cell, so the leading has to come off: a cell of 16 with 3 of leading is 13 as
    // well.
    int pixels = -lf.lfHeight;
    if (lf.lfHeight > 0) {
        // A cell height: the character height is what the cell holds without its leading.
        HDC dc = GetDC(h);
        HGDIOBJ old = SelectObject(dc, font);
        TEXTMETRICW tm{};
        GetTextMetricsW(dc, &tm);
        // The old font goes back into the device context before that is released.
        SelectObject(dc, old);
        ReleaseDC(h, dc);
        pixels = tm.tmHeight - tm.tmInternalLeading;
    }
    return {pixels, lf.lfWeight >= FW_BOLD};
}

char shownPasswordChar(const vcl::TEdit& edit) {
    HWND h = hwndOf(edit);
    auto ch = static_cast<wchar_t>(SendMessageW(h, EM_GETPASSWORDCHAR, 0, 0));
    // Zero means that the edit hides nothing and shows its text as typed.
    if (!ch) return '\0';
    std::string bytes = w32::narrow(std::wstring(1, ch));
    return bytes.empty() ? '\0' : bytes[0];
}

std::vector<std::string> shownItems(const vcl::TWinControl& control) {
    std::vector<std::string> out;
    HWND h = hwndOf(control);
    bool combo = isClass(h, L"ComboBox");
    // A control without a window has an empty class name and ends up here too.
    if (!combo && !isClass(h, L"ListBox")) {
        ADD_FAILURE() << "the control shows no entries";
        return out;
    }
    auto n = static_cast<int>(SendMessageW(h, combo ? CB_GETCOUNT : LB_GETCOUNT, 0, 0));
    for (int i = 0; i < n; ++i) out.push_back(w32::utf8(listText(h, i, combo)));
    return out;
}

std::vector<int> shownSelection(vcl::TCustomListBox& list) {
    std::vector<int> rows;
    HWND h = hwndOf(list);
    if (!h) return rows;
    LONG_PTR style = GetWindowLongPtrW(h, GWL_STYLE);
    // A list for single selection has one current row or none. In one for several, the current row
    // is only the one with the focus, so each row has to be asked for its own state.
    if (!(style & (LBS_EXTENDEDSEL | LBS_MULTIPLESEL))) {
        auto cur = static_cast<int>(SendMessageW(h, LB_GETCURSEL, 0, 0));
        if (cur >= 0) rows.push_back(cur);
        return rows;
    }
    auto n = static_cast<int>(SendMessageW(h, LB_GETCOUNT, 0, 0));
    for (int i = 0; i < n; ++i)
        if (SendMessageW(h, LB_GETSEL, static_cast<WPARAM>(i), 0) > 0) rows.push_back(i);
    return rows;
}

std::vector<std::string> shownMenuBar(const vcl::TForm& form) {
    std::vector<std::string> out;
    HWND h = hwndOf(form);
    HMENU bar = h ? GetMenu(h) : nullptr;
    // The menu bar of a hidden form is not on the screen, so it counts as empty.
    if (!bar || !IsWindowVisible(h)) return out;
    int n = GetMenuItemCount(bar);
    for (int i = 0; i < n; ++i) {
        wchar_t text[256] = {};
        // By position, because entries that open a submenu have no command id to ask by. The
        // captions keep their '&'.
        GetMenuStringW(bar, static_cast<UINT>(i), text, 255, MF_BYPOSITION);
        out.push_back(w32::utf8(text));
    }
    return out;
}

ShownPicture shownIcon(const vcl::TForm* form, int size) {
    HICON icon = nullptr;
    if (form) {
        HWND h = hwndOf(*form);
        icon = reinterpret_cast<HICON>(SendMessageW(h, WM_GETICON, size > 16 ? ICON_BIG : ICON_SMALL, 0));
        // A form without an icon of its own shows the one of its window class.
        if (!icon) icon = reinterpret_cast<HICON>(GetClassLongPtrW(h, size > 16 ? GCLP_HICON : GCLP_HICONSM));
    } else {
        // The application's is the forms' class's; while no form exists, what the next one gets.
        std::unique_ptr<vcl::TForm> next;
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        if (!GetClassInfoExW(GetModuleHandleW(nullptr), L"PellixForm", &wc)) {
            // Creating a form registers the class when none has done so yet. The form is kept
            // until the function returns, so it still exists while the icon is drawn.
            next.reset(vcl::Create<vcl::TForm>(nullptr));
            GetClassInfoExW(GetModuleHandleW(nullptr), L"PellixForm", &wc);
        }
        icon = size > 16 ? wc.hIcon : wc.hIconSm;
    }
    ShownPicture out;
    if (!icon) return out;
    // Drawn onto a transparent 32-bit picture, top row first.
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
    bi.bmiHeader.biWidth = size;
    // A negative height puts the top row first in memory. At 32 bits a pixel the rows have no
    // padding, so size times size values cover the whole picture.
    bi.bmiHeader.biHeight = -size;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bmp = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(dc, bmp);
    DrawIconEx(dc, 0, 0, icon, size, size, 0, nullptr, DI_NORMAL);
    // GDI may hold drawing back in a batch; it has to be flushed before the bits are read
    // directly.
    GdiFlush();
    const auto* p = static_cast<const std::uint32_t*>(bits);
    out.width = out.height = size;
    out.pixels.assign(p, p + size * size);
    // A bitmap cannot be deleted while it is selected into a device context, so the old one goes
    // back first. The pixels have been copied out by then, as they go away with the bitmap.
    SelectObject(dc, old);
    DeleteObject(bmp);
    DeleteDC(dc);
    return out;
}

std::string shownShortCut(const vcl::TMenuItem& item) {
    std::wstring text = w32::menuItemText(item.Backend());
    // The shortcut follows a tab in the entry's text: "Open", a tab and "Ctrl+O" gives "Ctrl+O".
    // Without a tab there is none.
    std::size_t tab = text.find(L'\t');
    return tab == std::wstring::npos ? std::string() : w32::utf8(text.substr(tab + 1));
}

std::optional<ShownBox> waitForBox(int timeoutMs) {
    HWND box = nullptr;
    waitFor(
        [&] {
            box = openBox();
            return box != nullptr;
        },
        timeoutMs);
    // Only the time running out leads here; it is left to the caller to treat that as a failure.
    if (!box) return std::nullopt;
    ShownBox shown;
    shown.caption = w32::utf8(w32::windowText(box));
    if (HWND text = GetDlgItem(box, 0xFFFF)) shown.text = w32::utf8(w32::windowText(text));
    shown.icon = boxIcon(box);
    // Names and labels are filled side by side, so the same index in both means the same button.
    for (HWND b : boxButtons(box)) {
        shown.buttons.push_back(nameOfId(GetDlgCtrlID(b)));
        shown.labels.push_back(w32::utf8(w32::windowText(b)));
    }
    return shown;
}

bool boxShown() {
    return openBox() != nullptr;
}

void pressBoxButton(const std::string& name) {
    HWND box = openBox();
    if (!box) {
        ADD_FAILURE() << "no box is open";
        return;
    }
    for (HWND b : boxButtons(box))
        if (name == nameOfId(GetDlgCtrlID(b))) {
            // What a click on the button tells its dialog.
            SendMessageW(box, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(b), BN_CLICKED),
                         reinterpret_cast<LPARAM>(b));
            // Returns at once, as the box and its buttons may be gone after the message.
            return;
        }
    ADD_FAILURE() << "the box has no button " << name;
}

void boxKey(std::uint16_t vk) {
    HWND box = openBox();
    if (!box) {
        ADD_FAILURE() << "no box is open";
        return;
    }
    HWND focus = GetFocus();
    // A dialog's keys go to its focused control. If the focus lies outside the box, the box itself
    // gets the key.
    sendKey(focus && IsChild(box, focus) ? focus : box, vk, {});
}

void closeOpenBox() {
    HWND box = openBox();
    if (!box) {
        ADD_FAILURE() << "no box is open";
        return;
    }
    SendMessageW(box, WM_SYSCOMMAND, SC_CLOSE, 0);
}

void dismissBoxes() {
    // Closing one box can let the program open the next, so the search is repeated. The limit
    // keeps a program that goes on opening boxes from holding the test here forever.
    for (int i = 0; i < 50; ++i) {
        HWND box = openBox();
        if (!box) return;
        EndDialog(box, 0);
        // EndDialog only marks the dialog as finished. Handling the waiting messages lets the
        // program move on before the next look.
        w32::pumpWaiting();
    }
}

}  // namespace pellix::guitest
