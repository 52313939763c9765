// SPDX-License-Identifier: GPL-3.0-or-later
// A form on Win32: a top-level window of the backend's own class. Its client area is the form's
// (the menu bar lies above it, in the frame); the controls are its child windows. It does for
// its form what the dialog manager does for a dialog: Tab, Enter, Esc and the buttons' accelerators
// (see key()), and it hands its controls' notifications back to them.

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "src/vcl/menus.h"
#include "src/vcl/win32/win32_backend.h"

namespace vcl::win32 {

namespace {

const wchar_t kFormClass[] = L"PellixForm";

struct Styles {
    DWORD style, exStyle;
};

Styles stylesFor(TFormBorderStyle s) {
    constexpr DWORD common = WS_CLIPCHILDREN;
    switch (s) {
        case bsDialog:
            return {common | WS_CAPTION | WS_SYSMENU, WS_EX_DLGMODALFRAME | WS_EX_WINDOWEDGE};
        case bsSingle:
            return {common | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX, 0};
        case bsSizeable:
            return {common | WS_OVERLAPPEDWINDOW, 0};
        case bsToolWindow:
            return {common | WS_CAPTION | WS_SYSMENU, WS_EX_TOOLWINDOW};
        case bsSizeToolWin:
            return {common | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME, WS_EX_TOOLWINDOW};
        case bsNone:
            break;
    }
    return {common | WS_POPUP, 0};
}

// The character a caption's single '&' marks, upper-cased; 0 for none.
wchar_t mnemonicOf(const std::wstring& caption) {
    for (std::size_t i = 0; i + 1 < caption.size(); ++i) {
        if (caption[i] != L'&') continue;
        if (caption[i + 1] == L'&') {
            ++i;
            continue;
        }
        return static_cast<wchar_t>(reinterpret_cast<UINT_PTR>(
            CharUpperW(reinterpret_cast<LPWSTR>(static_cast<UINT_PTR>(caption[i + 1])))));
    }
    return 0;
}

bool comboDropped(HWND h) {
    for (; h; h = GetParent(h)) {
        wchar_t cls[32] = {};
        GetClassNameW(h, cls, 32);
        if (lstrcmpiW(cls, L"ComboBox") == 0) return SendMessageW(h, CB_GETDROPPEDSTATE, 0, 0);
        if (!(GetWindowLongPtrW(h, GWL_STYLE) & WS_CHILD)) break;
    }
    return false;
}

LRESULT CALLBACK formProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

HICON classBig = nullptr, classSmall = nullptr;

bool classRegistered = false;

void registerFormClass() {
    if (classRegistered) return;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = formProc;
    wc.hInstance = instance();
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = kFormClass;
    wc.hIcon = classBig;
    wc.hIconSm = classSmall;
    classRegistered = RegisterClassExW(&wc) != 0;
}

class Form : public WinControlImpl<ws::Form>, public FormBase {
  public:
    Form(ws::Events& events, ws::Form* owner) : WinControlImpl(events) {
        registerFormClass();
        Styles s = stylesFor(bsSizeable);
        HWND above = owner ? hwndOf(owner) : nullptr;
        HWND h = CreateWindowExW(s.exStyle, kFormClass, L"", s.style, CW_USEDEFAULT, CW_USEDEFAULT,
                                 320, 240, above, nullptr, instance(), nullptr);
        adopt(h);
    }
    ~Form() override {
        setIcon("");
        if (hwnd_) {
            restoreDisabled();
            SetMenu(hwnd_, nullptr);
        }
        setMenu(nullptr);
    }

    // ---- ws::Control, for a window of its own

    void setParent(ws::WinControl*) override {}
    void setBounds(const ws::Rect& r) override { move(r.left, r.top); }
    void setVisible(bool visible) override {
        if (visible) {
            ShowWindow(hwnd_, SW_SHOW);
            SetForegroundWindow(hwnd_);
            SetActiveWindow(hwnd_);
        } else {
            // The windows a modal form disabled take their input back first, so that the one
            // below becomes active again and not some other program's.
            restoreDisabled();
            ShowWindow(hwnd_, SW_HIDE);
        }
    }
    bool focusable() const override { return false; }

    // ---- ws::Form

    void setCaption(const std::string& caption) override {
        SetWindowTextW(hwnd_, wide(caption).c_str());
    }
    void setBorderStyle(TFormBorderStyle style, bool systemMenu) override {
        Styles s = stylesFor(style);
        if (!systemMenu) s.style &= ~static_cast<DWORD>(WS_SYSMENU);
        LONG_PTR visible = GetWindowLongPtrW(hwnd_, GWL_STYLE) & WS_VISIBLE;
        SetWindowLongPtrW(hwnd_, GWL_STYLE, static_cast<LONG_PTR>(s.style) | visible);
        SetWindowLongPtrW(hwnd_, GWL_EXSTYLE, static_cast<LONG_PTR>(s.exStyle));
        SetWindowPos(hwnd_, nullptr, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
        layOut();
    }
    void setClientSize(int width, int height, bool userSizeable) override {
        width_ = width;
        height_ = height;
        userSizeable_ = userSizeable;
        layOut();
    }
    void move(int left, int top) override {
        SetWindowPos(hwnd_, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    ws::Rect screenArea() const override { return rectOf(monitor().rcMonitor); }
    ws::Rect workArea() const override { return rectOf(monitor().rcWork); }
    void setIcon(const std::string& picture) override {
        HICON big = iconFromPicture(picture, SM_CXICON, SM_CYICON);
        HICON small = iconFromPicture(picture, SM_CXSMICON, SM_CYSMICON);
        if (hwnd_) {
            SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
            SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
        }
        if (big_) DestroyIcon(big_);
        if (small_) DestroyIcon(small_);
        big_ = big;
        small_ = small;
    }
    void setScrollRange(int width, int height) override {
        rangeWidth_ = width;
        rangeHeight_ = height;
        updateScrollBars();
    }
    bool shown() const override { return IsWindowVisible(hwnd_); }
    void setModal(bool on) override {
        if (!on) {
            restoreDisabled();
            return;
        }
        if (!disabled_.empty()) return;
        // As a modal dialog does: every other window of the program stops taking input.
        EnumThreadWindows(
            GetCurrentThreadId(),
            [](HWND h, LPARAM self) CALLBACK -> BOOL {
                auto* form = reinterpret_cast<Form*>(self);
                if (h != form->hwnd_ && h != tooltip() && IsWindowVisible(h) && IsWindowEnabled(h)) {
                    EnableWindow(h, FALSE);
                    form->disabled_.push_back(h);
                }
                return TRUE;
            },
            reinterpret_cast<LPARAM>(this));
        modal_ = true;
    }
    void setMenu(ws::MainMenu* menu) override {
        if (menu_ && menu_ != menu) setMenuWindow(menu_, nullptr);
        menu_ = menu;
        if (!hwnd_) return;
        SetMenu(hwnd_, menu ? menuHandle(menu) : nullptr);
        if (menu) setMenuWindow(menu, hwnd_);
        DrawMenuBar(hwnd_);
        layOut();
    }

    // ---- FormBase

    ws::Events* formEvents() const override { return events(); }
    POINT scrolled() const override { return offset_; }
    void scrollTo(POINT at) override {
        RECT c;
        GetClientRect(hwnd_, &c);
        at.x = std::max(0L, std::min(at.x, std::max(0L, rangeWidth_ - c.right)));
        at.y = std::max(0L, std::min(at.y, std::max(0L, rangeHeight_ - c.bottom)));
        int dx = offset_.x - at.x, dy = offset_.y - at.y;
        if (!dx && !dy) return;
        offset_ = at;
        ScrollWindowEx(hwnd_, dx, dy, nullptr, nullptr, nullptr, nullptr,
                       SW_SCROLLCHILDREN | SW_INVALIDATE | SW_ERASE);
        SetScrollPos(hwnd_, SB_HORZ, at.x, TRUE);
        SetScrollPos(hwnd_, SB_VERT, at.y, TRUE);
    }

    bool key(const MSG& m) override {
        HWND focus = GetFocus();
        bool ctrl = GetKeyState(VK_CONTROL) < 0;
        bool shift = GetKeyState(VK_SHIFT) < 0;
        bool alt = GetKeyState(VK_MENU) < 0;
        switch (m.message) {
            case WM_KEYDOWN:
            case WM_SYSKEYDOWN: {
                auto vk = static_cast<UINT>(m.wParam);
                if (vk == VK_CONTROL || vk == VK_SHIFT || vk == VK_MENU) return false;
                UINT shortCut = (vk & 0xFFu) | (shift ? scShift : 0u) | (ctrl ? scCtrl : 0u) |
                                (alt ? scAlt : 0u);
                if (shortcutPressed(hwnd_, shortCut)) return true;
                if (m.message == WM_SYSKEYDOWN || ctrl) return false;
                if (vk == VK_TAB) {
                    tab(focus, shift);
                    return true;
                }
                if (vk == VK_RETURN || vk == VK_ESCAPE) {
                    if (comboDropped(focus)) return false;
                    if (ws::Events* e = events())
                        e->dialogKey(vk == VK_RETURN ? ws::DialogKey::Enter
                                                     : ws::DialogKey::Escape);
                    return true;
                }
                return false;
            }
            case WM_SYSCHAR:
                return mnemonic(static_cast<wchar_t>(m.wParam));
            case WM_CHAR: {
                // A plain letter is an accelerator where the focused control takes no text.
                Window* w = windowOf(focus);
                return w && w->isButton() && mnemonic(static_cast<wchar_t>(m.wParam));
            }
            default:
                return false;
        }
    }

    LRESULT handle(UINT msg, WPARAM wp, LPARAM lp) override {
        switch (msg) {
            case WM_COMMAND:
                if (!lp) {
                    menuItemClicked(LOWORD(wp));
                    return 0;
                }
                if (routeToControl(msg, wp, lp)) return 0;
                break;
            case WM_DRAWITEM:
                if (routeToControl(msg, wp, lp)) return TRUE;
                break;
            case WM_CLOSE:
                if (ws::Events* e = events()) e->closeAsked();
                return 0;
            case WM_ENDSESSION:
                if (wp) endSession();
                return 0;
            case WM_SETCURSOR:
                // The controls pass the question up to their window first.
                if (HCURSOR busy = screenCursor(); busy && LOWORD(lp) == HTCLIENT) {
                    SetCursor(busy);
                    return TRUE;
                }
                break;
            case WM_HSCROLL:
            case WM_VSCROLL:
                if (!lp) {
                    scrolledByUser(msg == WM_HSCROLL ? SB_HORZ : SB_VERT, LOWORD(wp));
                    return 0;
                }
                break;
            case WM_SIZE:
                if (wp != SIZE_MINIMIZED) clientSized(LOWORD(lp), HIWORD(lp));
                break;
            case WM_ACTIVATE:
                // As a dialog: the focus leaves with the window and comes back to where it was.
                if (LOWORD(wp) == WA_INACTIVE) {
                    HWND f = GetFocus();
                    if (f && IsChild(hwnd_, f)) lastFocus_ = f;
                } else if (lastFocus_ && IsWindow(lastFocus_) && IsChild(hwnd_, lastFocus_) &&
                           IsWindowEnabled(lastFocus_) && IsWindowVisible(lastFocus_)) {
                    SetFocus(lastFocus_);
                    return 0;
                }
                break;
            default:
                break;
        }
        return DefWindowProcW(hwnd_, msg, wp, lp);
    }

  private:
    // The monitor that holds most of the window, else the primary one.
    MONITORINFO monitor() const {
        MONITORINFO mi{};
        mi.cbSize = sizeof(mi);
        GetMonitorInfoW(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTOPRIMARY), &mi);
        return mi;
    }
    static ws::Rect rectOf(const RECT& r) {
        return {r.left, r.top, r.right - r.left, r.bottom - r.top};
    }

    void restoreDisabled() {
        for (auto it = disabled_.rbegin(); it != disabled_.rend(); ++it)
            if (IsWindow(*it)) EnableWindow(*it, TRUE);
        disabled_.clear();
        modal_ = false;
    }

    void layOut() {
        if (!hwnd_) return;
        DWORD style = static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_STYLE));
        DWORD ex = static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_EXSTYLE));
        RECT r{0, 0, width_, height_};
        AdjustWindowRectEx(&r, style, GetMenu(hwnd_) != nullptr, ex);
        sizing_ = true;
        SetWindowPos(hwnd_, nullptr, 0, 0, r.right - r.left, r.bottom - r.top,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        // A menu bar that wraps takes more than the one line reckoned with; make up the rest.
        RECT client;
        GetClientRect(hwnd_, &client);
        int dw = width_ - client.right, dh = height_ - client.bottom;
        if (dw || dh) {
            RECT w;
            GetWindowRect(hwnd_, &w);
            SetWindowPos(hwnd_, nullptr, 0, 0, w.right - w.left + dw, w.bottom - w.top + dh,
                         SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
        sizing_ = false;
    }

    // Scroll bars where the controls' area is larger than the client area.
    void updateScrollBars() {
        RECT c;
        GetClientRect(hwnd_, &c);
        for (int bar : {SB_HORZ, SB_VERT}) {
            int range = bar == SB_HORZ ? rangeWidth_ : rangeHeight_;
            int page = bar == SB_HORZ ? c.right : c.bottom;
            SCROLLINFO si{};
            si.cbSize = sizeof(si);
            si.fMask = SIF_RANGE | SIF_PAGE;
            si.nMin = 0;
            si.nMax = range > page ? range - 1 : 0;
            si.nPage = range > page ? static_cast<UINT>(page) : 0;
            SetScrollInfo(hwnd_, bar, &si, TRUE);
        }
        scrollTo(offset_);
    }

    void scrolledByUser(int bar, WORD code) {
        SCROLLINFO si{};
        si.cbSize = sizeof(si);
        si.fMask = SIF_ALL;
        GetScrollInfo(hwnd_, bar, &si);
        int pos = si.nPos;
        switch (code) {
            case SB_LINEUP:
                pos -= scaledPixels(20);
                break;
            case SB_LINEDOWN:
                pos += scaledPixels(20);
                break;
            case SB_PAGEUP:
                pos -= static_cast<int>(si.nPage);
                break;
            case SB_PAGEDOWN:
                pos += static_cast<int>(si.nPage);
                break;
            case SB_THUMBTRACK:
            case SB_THUMBPOSITION:
                pos = si.nTrackPos;
                break;
            default:
                return;
        }
        POINT at = offset_;
        (bar == SB_HORZ ? at.x : at.y) = pos;
        scrollTo(at);
    }

    void clientSized(int w, int h) {
        if (rangeWidth_ || rangeHeight_) updateScrollBars();
        // Only the user resizes a window with a sizing border; the others keep the form's numbers.
        if (sizing_ || !userSizeable_) return;
        if (w == width_ && h == height_) return;
        width_ = w;
        height_ = h;
        if (ws::Events* e = events()) e->clientResized(w, h);
    }

    void tab(HWND focus, bool back) {
        const std::vector<HWND>& order = tabOrder();
        if (order.empty()) return;
        HWND current = focus;
        while (current && GetParent(current) != hwnd_) current = GetParent(current);
        auto n = static_cast<int>(order.size());
        int at = static_cast<int>(std::find(order.begin(), order.end(), current) - order.begin());
        if (at >= n) at = back ? 0 : n - 1;
        for (int step = 1; step <= n; ++step) {
            int i = ((at + (back ? -step : step)) % n + n) % n;
            HWND h = order[static_cast<std::size_t>(i)];
            if (IsWindowVisible(h) && IsWindowEnabled(h) &&
                (GetWindowLongPtrW(h, GWL_STYLE) & WS_TABSTOP)) {
                SetFocus(h);
                return;
            }
        }
    }

    bool mnemonic(wchar_t ch) {
        wchar_t want = static_cast<wchar_t>(reinterpret_cast<UINT_PTR>(
            CharUpperW(reinterpret_cast<LPWSTR>(static_cast<UINT_PTR>(ch)))));
        struct Search {
            wchar_t want;
            Window* found;
        } search{want, nullptr};
        EnumChildWindows(
            hwnd_,
            [](HWND h, LPARAM p) CALLBACK -> BOOL {
                auto* s = reinterpret_cast<Search*>(p);
                Window* w = windowOf(h);
                if (!w || !w->isButton() || !IsWindowVisible(h) || !IsWindowEnabled(h))
                    return TRUE;
                if (mnemonicOf(windowText(h)) != s->want) return TRUE;
                s->found = w;
                return FALSE;
            },
            reinterpret_cast<LPARAM>(&search));
        if (!search.found) return false;
        if (ws::Events* e = search.found->events()) e->clicked();
        return true;
    }

    std::vector<HWND> disabled_;
    ws::MainMenu* menu_ = nullptr;
    HICON big_ = nullptr, small_ = nullptr;
    POINT offset_{0, 0};
    int rangeWidth_ = 0, rangeHeight_ = 0;
    HWND lastFocus_ = nullptr;
    int width_ = 0, height_ = 0;
    bool userSizeable_ = true;
    bool sizing_ = false;
    bool modal_ = false;
};

LRESULT CALLBACK formProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (Window* w = windowOf(hwnd)) return w->handle(msg, wp, lp);
    return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace

void endSession() {
    if (Application) Application->Terminate();
    std::fflush(nullptr);
    std::exit(0);
}

void setFormClassIcons(HICON big, HICON small) {
    classBig = big;
    classSmall = small;
    // A class's icons change only through a window of it, of this process (another program's
    // windows of the same class name are of another class). While there is none, the class goes
    // and the next form makes it again with these.
    HWND any = nullptr;
    while ((any = FindWindowExW(nullptr, any, kFormClass, nullptr))) {
        DWORD process = 0;
        GetWindowThreadProcessId(any, &process);
        if (process == GetCurrentProcessId()) break;
    }
    if (any) {
        SetClassLongPtrW(any, GCLP_HICON, reinterpret_cast<LONG_PTR>(big));
        SetClassLongPtrW(any, GCLP_HICONSM, reinterpret_cast<LONG_PTR>(small));
    } else if (classRegistered && UnregisterClassW(kFormClass, instance())) {
        classRegistered = false;
    }
}

namespace {
int pixelsPerInchSet = 0;
}  // namespace

int systemPixelsPerInch() {
    // A process aware of the system's DPI keeps it until the user signs in again, so it is read
    // once. GetDeviceCaps answers it on every Windows the program runs on.
    static const int ppi = [] {
        HDC screen = GetDC(nullptr);
        int v = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 0;
        if (screen) ReleaseDC(nullptr, screen);
        return v > 0 ? v : 96;
    }();
    return ppi;
}

int scaledPixels(int at96) {
    return MulDiv(at96, ws::pixelsPerInch(), 96);
}

}  // namespace vcl::win32

namespace vcl::ws {

int pixelsPerInch() {
    return win32::pixelsPerInchSet > 0 ? win32::pixelsPerInchSet : win32::systemPixelsPerInch();
}

void setPixelsPerInch(int ppi) {
    win32::pixelsPerInchSet = ppi > 0 ? ppi : 0;
}

std::unique_ptr<Form> createForm(Events& events, Form* owner) {
    initialize();
    return std::make_unique<win32::Form>(events, owner);
}

}  // namespace vcl::ws
