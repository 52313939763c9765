// SPDX-License-Identifier: GPL-3.0-or-later
// The system prompter on Win32 (see system_prompter.h). The Windows message box is the system's
// own MessageBox wherever the prompt is one of its button sets; the VCL's boxes (MessageDlg,
// ShowMessage, the exception box) are dialogs of their own, as in the VCL, because they answer
// keys and the close box differently (Esc says No, the close box says nothing).

#include <algorithm>
#include <cstddef>
#include <vector>

#include "src/vcl/box_text.h"
#include "src/vcl/forms.h"
#include "src/vcl/system_prompter.h"
#include "src/vcl/win32/win32_backend.h"

namespace vcl::win32 {

namespace {
using pellix::Prompt;
using pellix::PromptAnswer;
using pellix::PromptButton;
using pellix::PromptIcon;
using pellix::PromptKind;
using Buttons = std::vector<PromptButton>;

int idOf(PromptButton b) {
    switch (b) {
        case PromptButton::Ok:
            return IDOK;
        case PromptButton::Cancel:
            return IDCANCEL;
        case PromptButton::Abort:
            return IDABORT;
        case PromptButton::Retry:
            return IDRETRY;
        case PromptButton::Ignore:
            return IDIGNORE;
        case PromptButton::Yes:
            return IDYES;
        case PromptButton::No:
            return IDNO;
        case PromptButton::NoToAll:
            return kIdNoToAll;
        case PromptButton::YesToAll:
            return kIdYesToAll;
    }
    return IDOK;
}

PromptAnswer answerOf(int id) {
    switch (id) {
        case IDOK:
            return PromptAnswer::Ok;
        case IDCANCEL:
            return PromptAnswer::Cancel;
        case IDABORT:
            return PromptAnswer::Abort;
        case IDRETRY:
            return PromptAnswer::Retry;
        case IDIGNORE:
            return PromptAnswer::Ignore;
        case IDYES:
            return PromptAnswer::Yes;
        case IDNO:
            return PromptAnswer::No;
        case kIdNoToAll:
            return PromptAnswer::NoToAll;
        case kIdYesToAll:
            return PromptAnswer::YesToAll;
        default:
            return PromptAnswer::Closed;
    }
}

const wchar_t* labelOf(PromptButton b) {
    switch (b) {
        case PromptButton::Ok:
            return L"OK";
        case PromptButton::Cancel:
            return L"Cancel";
        case PromptButton::Yes:
            return L"&Yes";
        case PromptButton::No:
            return L"&No";
        case PromptButton::Abort:
            return L"&Abort";
        case PromptButton::Retry:
            return L"&Retry";
        case PromptButton::Ignore:
            return L"&Ignore";
        case PromptButton::NoToAll:
            return L"N&o to All";
        case PromptButton::YesToAll:
            return L"Yes to &All";
    }
    return L"";
}

LPCWSTR iconResource(PromptIcon i) {
    switch (i) {
        case PromptIcon::Information:
            return IDI_INFORMATION;
        case PromptIcon::Warning:
            return IDI_WARNING;
        case PromptIcon::Error:
            return IDI_ERROR;
        case PromptIcon::Question:
            return IDI_QUESTION;
        case PromptIcon::None:
            break;
    }
    return nullptr;
}

UINT iconFlag(PromptIcon i) {
    switch (i) {
        case PromptIcon::Information:
            return MB_ICONINFORMATION;
        case PromptIcon::Warning:
            return MB_ICONWARNING;
        case PromptIcon::Error:
            return MB_ICONERROR;
        case PromptIcon::Question:
            return MB_ICONQUESTION;
        case PromptIcon::None:
            break;
    }
    return 0;
}

// The MessageBox button set that shows exactly these buttons in this order, if there is one.
bool standardSet(const Buttons& b, UINT& flags) {
    using B = PromptButton;
    struct Set {
        Buttons buttons;
        UINT flags;
    };
    static const std::vector<Set> sets = {
        {{B::Ok}, MB_OK},
        {{B::Ok, B::Cancel}, MB_OKCANCEL},
        {{B::Abort, B::Retry, B::Ignore}, MB_ABORTRETRYIGNORE},
        {{B::Yes, B::No, B::Cancel}, MB_YESNOCANCEL},
        {{B::Yes, B::No}, MB_YESNO},
        {{B::Retry, B::Cancel}, MB_RETRYCANCEL},
    };
    for (const Set& s : sets)
        if (s.buttons == b) {
            flags = s.flags;
            return true;
        }
    return false;
}

int find(const Buttons& buttons, PromptButton b) {
    auto it = std::find(buttons.begin(), buttons.end(), b);
    return it == buttons.end() ? -1 : static_cast<int>(it - buttons.begin());
}

int firstOf(const Buttons& buttons, std::initializer_list<PromptButton> choice) {
    for (PromptButton b : choice)
        if (int i = find(buttons, b); i >= 0) return i;
    return -1;
}

// ---- a box of our own

// Windows' dialog loops are the system's own, out of the application's reach. While a box is up
// this loop stands for it among the application's loops: Terminate's quit() asks the box, by a
// message, to end with its safe answer.
constexpr UINT kSafeAnswer = WM_APP + 0x5AF;

class BoxLoop : public ws::EventLoop {
  public:
    BoxLoop() : app_(Application) {
        if (app_) app_->pushLoop(this);
    }
    ~BoxLoop() override {
        if (app_) app_->popLoop();
    }
    BoxLoop(const BoxLoop&) = delete;
    BoxLoop& operator=(const BoxLoop&) = delete;

    // The box's window, once it is there; a Terminate that came first is passed on now.
    void attach(HWND box) {
        box_ = box;
        if (asked_) PostMessageW(box_, kSafeAnswer, 0, 0);
    }
    void run() override {}
    void quit() override {
        asked_ = true;
        if (box_) PostMessageW(box_, kSafeAnswer, 0, 0);
    }

  private:
    TApplication* app_;
    HWND box_ = nullptr;
    bool asked_ = false;
};

int safeId(const Prompt& prompt) {
    switch (pellix::safeAnswer(prompt)) {
        case PromptAnswer::Cancel:
            return IDCANCEL;
        case PromptAnswer::No:
            return IDNO;
        case PromptAnswer::Abort:
            return IDABORT;
        default:
            return IDOK;
    }
}

struct Box {
    const Prompt* prompt;
    Buttons buttons;
    int enter = 0;    // index of the button Enter presses
    int escape = -1;  // index of the button Esc presses; -1: Esc does nothing
    bool closable = true;
    bool closeIsEscape = false;  // the close box answers as Esc does (Windows' message box)
    HFONT font = nullptr;
    BoxLoop* loop = nullptr;
};

// The box's measures at 96 pixels per inch; it is laid out at the screen's (scaledPixels).
constexpr int kMargin = 12;
constexpr int kButtonHeight = 23;
constexpr int kButtonGap = 8;
constexpr int kMaxTextWidth = 420;
constexpr int kButtonWidth = 75;
constexpr int kButtonPadding = 16;

HFONT messageFont() {
    NONCLIENTMETRICSW m{};
    // The size of the structure as Windows XP knows it: later members are not asked for, and
    // XP refuses a larger size.
    m.cbSize = static_cast<UINT>(offsetof(NONCLIENTMETRICSW, lfMessageFont) + sizeof(LOGFONTW));
    if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, m.cbSize, &m, 0)) return nullptr;
    // The system gives it at its own DPI; the box is laid out at the one in force.
    const int system = systemPixelsPerInch(), shown = ws::pixelsPerInch();
    if (system != shown) m.lfMessageFont.lfHeight = MulDiv(m.lfMessageFont.lfHeight, shown, system);
    return CreateFontIndirectW(&m.lfMessageFont);
}

// The icon at the size of the screen's density.
int iconSizeShown() {
    return MulDiv(GetSystemMetrics(SM_CXICON), ws::pixelsPerInch(), systemPixelsPerInch());
}

HWND child(HWND dlg, const wchar_t* cls, const wchar_t* text, DWORD style, int id, RECT r,
           HFONT font) {
    HWND h = CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, r.left, r.top,
                             r.right - r.left, r.bottom - r.top, dlg,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance(), nullptr);
    if (font) SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    return h;
}

// The text broken into the box's lines between a path's folders, rather than inside a name as
// the static control and the system's box would break it; measured in the font selected in dc.
std::wstring boxLines(HDC dc, const std::wstring& text) {
    return vcl::detail::breakBoxText(
        text, scaledPixels(kMaxTextWidth), [dc](const std::wstring& piece) {
            SIZE size{};
            GetTextExtentPoint32W(dc, piece.c_str(), static_cast<int>(piece.size()), &size);
            return static_cast<int>(size.cx);
        });
}

void layOut(HWND dlg, Box& box) {
    const Prompt& p = *box.prompt;
    SetWindowTextW(dlg, wide(p.caption).c_str());
    box.font = messageFont();

    HDC dc = GetDC(dlg);
    HGDIOBJ old = SelectObject(dc, box.font ? static_cast<HGDIOBJ>(box.font) : GetStockObject(DEFAULT_GUI_FONT));
    const int margin = scaledPixels(kMargin), buttonHeight = scaledPixels(kButtonHeight),
              buttonGap = scaledPixels(kButtonGap);
    const std::wstring text = boxLines(dc, wide(p.text));
    RECT t{0, 0, scaledPixels(kMaxTextWidth), 0};
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &t,
              DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX | DT_EXPANDTABS);
    int buttonWidth = scaledPixels(kButtonWidth);
    for (PromptButton b : box.buttons) {
        RECT l{0, 0, 0, 0};
        DrawTextW(dc, labelOf(b), -1, &l, DT_CALCRECT | DT_SINGLELINE);
        buttonWidth =
            std::max(buttonWidth, static_cast<int>(l.right) + scaledPixels(kButtonPadding));
    }
    SelectObject(dc, old);
    ReleaseDC(dlg, dc);

    int x = margin, y = margin;
    const int iconSize = iconSizeShown();
    int top = y;
    if (LPCWSTR res = iconResource(p.icon)) {
        HWND icon = child(dlg, L"STATIC", nullptr, SS_ICON, 0x14, {x, y, x + iconSize, y + iconSize},
                          nullptr);
        SendMessageW(icon, STM_SETICON, reinterpret_cast<WPARAM>(LoadIconW(nullptr, res)), 0);
        x += iconSize + margin;
        top = y + std::max(0, (iconSize - static_cast<int>(t.bottom)) / 2);
    }
    child(dlg, L"STATIC", text.c_str(), SS_LEFT | SS_NOPREFIX, 0xFFFF,
          {x, top, x + t.right, top + t.bottom}, box.font);

    auto n = static_cast<int>(box.buttons.size());
    int row = n * buttonWidth + (n - 1) * buttonGap;
    int width = std::max(x + static_cast<int>(t.right), row) + margin;
    width = std::max(width, 2 * margin + row);
    int buttonsTop = std::max(top + static_cast<int>(t.bottom),
                              iconResource(p.icon) ? y + iconSize : 0) + 2 * margin;
    int bx = (width - row) / 2;
    for (int i = 0; i < n; ++i) {
        PromptButton b = box.buttons[static_cast<std::size_t>(i)];
        DWORD style = WS_TABSTOP | (i == box.enter ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
        child(dlg, L"BUTTON", labelOf(b), style, idOf(b),
              {bx, buttonsTop, bx + buttonWidth, buttonsTop + buttonHeight}, box.font);
        bx += buttonWidth + buttonGap;
    }
    int height = buttonsTop + buttonHeight + margin;

    DWORD style = static_cast<DWORD>(GetWindowLongPtrW(dlg, GWL_STYLE));
    DWORD ex = static_cast<DWORD>(GetWindowLongPtrW(dlg, GWL_EXSTYLE));
    RECT r{0, 0, width, height};
    AdjustWindowRectEx(&r, style, FALSE, ex);
    int w = r.right - r.left, h = r.bottom - r.top;
    MONITORINFO mi{};
    mi.cbSize = sizeof(mi);
    GetMonitorInfoW(MonitorFromWindow(GetForegroundWindow(), MONITOR_DEFAULTTOPRIMARY), &mi);
    const RECT& a = mi.rcWork;
    SetWindowPos(dlg, HWND_TOP, a.left + (a.right - a.left - w) / 2, a.top + (a.bottom - a.top - h) / 2,
                 w, h, 0);
    if (!box.closable) EnableMenuItem(GetSystemMenu(dlg, FALSE), SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
    SendMessageW(dlg, DM_SETDEFID, static_cast<WPARAM>(idOf(box.buttons[static_cast<std::size_t>(box.enter)])), 0);
    SetFocus(GetDlgItem(dlg, idOf(box.buttons[static_cast<std::size_t>(box.enter)])));
}

INT_PTR CALLBACK boxProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
    auto* box = reinterpret_cast<Box*>(GetWindowLongPtrW(dlg, DWLP_USER));
    switch (msg) {
        case WM_INITDIALOG:
            SetWindowLongPtrW(dlg, DWLP_USER, lp);
            layOut(dlg, *reinterpret_cast<Box*>(lp));
            if (BoxLoop* loop = reinterpret_cast<Box*>(lp)->loop) loop->attach(dlg);
            return FALSE;  // the focus is set
        case kSafeAnswer:
            if (box) EndDialog(dlg, safeId(*box->prompt));
            return TRUE;
        case WM_COMMAND: {
            if (!box) return FALSE;
            int id = LOWORD(wp);
            HWND from = reinterpret_cast<HWND>(lp);
            for (PromptButton b : box->buttons)
                if (idOf(b) == id && from && from == GetDlgItem(dlg, id)) {
                    EndDialog(dlg, id);
                    return TRUE;
                }
            // Esc, from the dialog manager, where no button is Cancel.
            if (id == IDCANCEL && box->escape >= 0)
                EndDialog(dlg, idOf(box->buttons[static_cast<std::size_t>(box->escape)]));
            return TRUE;
        }
        case WM_CLOSE:
            if (!box || !box->closable) return TRUE;
            if (box->closeIsEscape && box->escape >= 0)
                EndDialog(dlg, idOf(box->buttons[static_cast<std::size_t>(box->escape)]));
            else
                EndDialog(dlg, 0);
            return TRUE;
        case WM_ENDSESSION:
            // Shown before any form (the second copy's notice) it is the only window there is.
            if (wp) endSession();
            return TRUE;
        case WM_DESTROY:
            if (box && box->font) DeleteObject(box->font);
            return FALSE;
        default:
            return FALSE;
    }
}

PromptAnswer showOwnBox(Box& box) {
    // An empty dialog; the box lays out its controls when it starts.
    struct alignas(4) Template {
        DLGTEMPLATE t;
        WORD menu, cls, title;
    } tpl{};
    // Shown at once: a test driver may be running its own loop on top of the dialog's.
    tpl.t.style = WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
    tpl.t.dwExtendedStyle = WS_EX_DLGMODALFRAME;
    BoxLoop loop;
    box.loop = &loop;
    INT_PTR r = DialogBoxIndirectParamW(instance(), &tpl.t, GetActiveWindow(), boxProc,
                                        reinterpret_cast<LPARAM>(&box));
    return answerOf(static_cast<int>(r));
}

// ---- the system's message box, watched

// What the message box of Windows answers is kept to its documented rules here, also where the
// system that runs it differs (Wine closes a Yes/No box on Esc): Esc and the close box answer
// Cancel where there is one and OK on a box with OK alone, and do nothing on the others; the
// close box is told apart from the Cancel button.
struct Watched {
    UINT set = 0;
    int safeId = IDOK;
    bool closed = false;
    WNDPROC original = nullptr;
    HHOOK hook = nullptr;
    BoxLoop* loop = nullptr;
};
thread_local Watched* watched = nullptr;

bool hasCancel(UINT set) {
    return set == MB_OKCANCEL || set == MB_YESNOCANCEL || set == MB_RETRYCANCEL;
}

LRESULT CALLBACK watchedProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    Watched* w = watched;
    WNDPROC original = w ? w->original : nullptr;
    if (!w || !original) return DefWindowProcW(h, msg, wp, lp);
    // Shown before any form ("Please plug in Pellix!") it is the only window there is.
    if (msg == WM_ENDSESSION && wp) endSession();
    // As if its button were clicked: the box ends with that answer.
    if (msg == kSafeAnswer)
        return CallWindowProcW(original, h, WM_COMMAND, MAKEWPARAM(w->safeId, BN_CLICKED), 0);
    bool escapable = hasCancel(w->set) || w->set == MB_OK;
    if ((msg == WM_SYSCOMMAND && (wp & 0xFFF0) == SC_CLOSE) || msg == WM_CLOSE) {
        if (!escapable) return 0;
        w->closed = true;
    }
    if (msg == WM_COMMAND && LOWORD(wp) == IDCANCEL && !hasCancel(w->set)) {
        if (!escapable) return 0;
        wp = MAKEWPARAM(IDOK, HIWORD(wp));
        lp = 0;
    }
    return CallWindowProcW(original, h, msg, wp, lp);
}

LRESULT CALLBACK watchHook(int code, WPARAM wp, LPARAM lp) {
    Watched* w = watched;
    if (w && code == HCBT_ACTIVATE && !w->original) {
        auto h = reinterpret_cast<HWND>(wp);
        wchar_t cls[16] = {};
        GetClassNameW(h, cls, 16);
        if (lstrcmpW(cls, L"#32770") == 0) {
            w->original = reinterpret_cast<WNDPROC>(
                SetWindowLongPtrW(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&watchedProc)));
            if (w->loop) w->loop->attach(h);
            if (!hasCancel(w->set) && w->set != MB_OK)
                EnableMenuItem(GetSystemMenu(h, FALSE), SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
        }
    }
    return CallNextHookEx(w ? w->hook : nullptr, code, wp, lp);
}

PromptAnswer systemBox(const Prompt& prompt, UINT set) {
    Watched w;
    w.set = set;
    w.safeId = safeId(prompt);
    BoxLoop loop;
    w.loop = &loop;
    Watched* outer = watched;
    watched = &w;
    w.hook = SetWindowsHookExW(WH_CBT, watchHook, nullptr, GetCurrentThreadId());
    std::wstring text;
    {
        HDC dc = GetDC(nullptr);
        HFONT font = messageFont();
        HGDIOBJ old = SelectObject(
            dc, font ? static_cast<HGDIOBJ>(font) : GetStockObject(DEFAULT_GUI_FONT));
        text = boxLines(dc, wide(prompt.text));
        SelectObject(dc, old);
        if (font) DeleteObject(font);
        ReleaseDC(nullptr, dc);
    }
    // No owner window, as the program asks; task-modal so that its windows wait.
    int id = MessageBoxW(nullptr, text.c_str(), wide(prompt.caption).c_str(),
                         set | iconFlag(prompt.icon) | MB_TASKMODAL | MB_SETFOREGROUND);
    if (w.hook) UnhookWindowsHookEx(w.hook);
    watched = outer;
    return w.closed ? PromptAnswer::Closed : answerOf(id);
}

class Win32Prompter : public pellix::Prompter {
  public:
    PromptAnswer ask(const Prompt& prompt) override {
        ws::initialize();
        if (Application && Application->Terminated) return pellix::safeAnswer(prompt);
        Buttons buttons = prompt.buttons.empty() ? Buttons{PromptButton::Ok} : prompt.buttons;
        UINT set = 0;
        if (prompt.kind == PromptKind::MessageBox && standardSet(buttons, set))
            return systemBox(prompt, set);
        Box box{&prompt, buttons};
        switch (prompt.kind) {
            case PromptKind::MessageDlg:
                box.enter = std::max(0, firstOf(buttons, {PromptButton::Ok, PromptButton::Yes,
                                                          PromptButton::Retry}));
                box.escape = firstOf(buttons, {PromptButton::Cancel, PromptButton::No,
                                               PromptButton::Ok});
                break;
            case PromptKind::MessageBox:
                box.enter = 0;
                box.escape = find(buttons, PromptButton::Cancel);
                if (box.escape < 0 && buttons.size() == 1 && buttons[0] == PromptButton::Ok)
                    box.escape = 0;
                box.closable = box.escape >= 0;
                box.closeIsEscape = true;
                break;
            case PromptKind::ShowMessage:
            case PromptKind::Exception:
                box.enter = std::max(0, find(buttons, PromptButton::Ok));
                box.escape = box.enter;
                break;
        }
        // The VCL's boxes belong to the window in front and keep the program's windows waiting.
        std::vector<HWND> disabled;
        EnumThreadWindows(
            GetCurrentThreadId(),
            [](HWND h, LPARAM p) CALLBACK -> BOOL {
                if (IsWindowVisible(h) && IsWindowEnabled(h) && h != tooltip()) {
                    EnableWindow(h, FALSE);
                    reinterpret_cast<std::vector<HWND>*>(p)->push_back(h);
                }
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&disabled));
        PromptAnswer a = showOwnBox(box);
        for (auto it = disabled.rbegin(); it != disabled.rend(); ++it)
            if (IsWindow(*it)) EnableWindow(*it, TRUE);
        return a;
    }
};

}  // namespace
}  // namespace vcl::win32

namespace vcl {

std::unique_ptr<pellix::Prompter> SystemPrompter() {
    return std::make_unique<win32::Win32Prompter>();
}

}  // namespace vcl
