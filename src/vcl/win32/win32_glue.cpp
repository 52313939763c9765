// SPDX-License-Identifier: GPL-3.0-or-later
// The Win32 backend's common ground: text, the windows behind backend objects, fonts, tooltips,
// and the message loop with what the dialog manager does for a form.

#include <algorithm>
#include <optional>

#include "src/platform/codepage.h"
#include "src/platform/host.h"
#include "src/platform/windows_calls.h"
#include "src/vcl/win32/win32_backend.h"

#include <commctrl.h>

namespace vcl::win32 {

namespace {
// Before a host is installed (a layer test that needs none) there is no PC to ask.
unsigned codePage() {
    return pellix::hostInstalled() ? win::GetACP() : pellix::codepage::kWestern;
}
const wchar_t kObjectProp[] = L"PellixObject";
}  // namespace

// ---- text

std::wstring fromUtf8(const std::string& s) {
    if (s.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
    return out;
}

std::string utf8(const std::wstring& s) {
    if (s.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0,
                                nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr,
                        nullptr);
    return out;
}

std::wstring wide(const std::string& s) {
    return fromUtf8(pellix::codepage::toUtf8(codePage(), s).bytes);
}

std::string narrow(const std::wstring& s) {
    return pellix::codepage::fromUtf8(codePage(), utf8(s)).bytes;
}

bool fitsCodePage(const std::wstring& s) {
    return pellix::codepage::fromUtf8(codePage(), utf8(s)).exact;
}

std::wstring windowText(HWND hwnd) {
    int n = GetWindowTextLengthW(hwnd);
    std::wstring out(static_cast<std::size_t>(n) + 1, L'\0');
    n = GetWindowTextW(hwnd, out.data(), n + 1);
    out.resize(static_cast<std::size_t>(std::max(n, 0)));
    return out;
}

std::wstring mapCase(const std::wstring& s, DWORD upperOrLower) {
    if (s.empty()) return {};
    const int size = static_cast<int>(s.size());
    // Windows 2000 knows no invariant locale; a locale's mapping without LCMAP_LINGUISTIC_CASING
    // is the same system table.
    LCID locale = LOCALE_INVARIANT;
    int n = LCMapStringW(locale, upperOrLower, s.data(), size, nullptr, 0);
    if (n <= 0) {
        locale = LOCALE_SYSTEM_DEFAULT;
        n = LCMapStringW(locale, upperOrLower, s.data(), size, nullptr, 0);
    }
    if (n <= 0) return s;
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    n = LCMapStringW(locale, upperOrLower, s.data(), size, out.data(), n);
    out.resize(static_cast<std::size_t>(std::max(n, 0)));
    return out;
}

namespace {
// The system's table maps one UTF-16 unit to one, as CompareStringOrdinal takes them: the halves
// of a character beyond the first 65536 stay as they are, where newer systems' LCMapString would
// map the character they make.
std::wstring upperCaseUnits(const std::wstring& s) {
    std::wstring out;
    out.reserve(s.size());
    std::size_t run = 0;
    for (std::size_t i = 0; i <= s.size(); ++i) {
        bool half = i < s.size() && s[i] >= 0xD800 && s[i] <= 0xDFFF;
        if (i < s.size() && !half) continue;
        out += mapCase(s.substr(run, i - run), LCMAP_UPPERCASE);
        if (half) out += s[i];
        run = i + 1;
    }
    return out;
}
}  // namespace

int compareUpperCased(const std::wstring& a, const std::wstring& b) {
    std::wstring x = upperCaseUnits(a), y = upperCaseUnits(b);
    // As numbers: wchar_t is unsigned on Windows, and std::wstring compares by char_traits.
    int r = x.compare(y);
    return (r > 0) - (r < 0);
}

// ---- windows

HINSTANCE instance() {
    return GetModuleHandleW(nullptr);
}

LRESULT CALLBACK subclassProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    Window* w = windowOf(hwnd);
    if (!w) return DefWindowProcW(hwnd, msg, wp, lp);
    if (msg == WM_NCDESTROY) {
        WNDPROC original = w->original_;
        RemovePropW(hwnd, kObjectProp);
        w->hwnd_ = nullptr;
        return original ? CallWindowProcW(original, hwnd, msg, wp, lp)
                        : DefWindowProcW(hwnd, msg, wp, lp);
    }
    return w->handle(msg, wp, lp);
}

Window::~Window() = default;

LRESULT Window::handle(UINT msg, WPARAM wp, LPARAM lp) {
    return callOriginal(msg, wp, lp);
}

LRESULT Window::callOriginal(UINT msg, WPARAM wp, LPARAM lp) {
    if (original_) return CallWindowProcW(original_, hwnd_, msg, wp, lp);
    return DefWindowProcW(hwnd_, msg, wp, lp);
}

void Window::create(const wchar_t* cls, DWORD style, DWORD exStyle) {
    hwnd_ = CreateWindowExW(exStyle, cls, L"", style | WS_CHILD | WS_CLIPSIBLINGS, 0, 0, 0, 0,
                            parking(), nullptr, instance(), nullptr);
    SetPropW(hwnd_, kObjectProp, this);
    original_ = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&subclassProc)));
}

void Window::adopt(HWND hwnd) {
    hwnd_ = hwnd;
    SetPropW(hwnd_, kObjectProp, this);
}

void Window::destroyWindow() {
    if (!hwnd_) return;
    HWND h = hwnd_;
    events_ = nullptr;
    DestroyWindow(h);
    hwnd_ = nullptr;
}

Window* windowOf(HWND hwnd) {
    return hwnd ? static_cast<Window*>(GetPropW(hwnd, kObjectProp)) : nullptr;
}

Window* objectOf(const ws::Control* control) {
    return dynamic_cast<Window*>(const_cast<ws::Control*>(control));
}

HWND hwndOf(const ws::Control* control) {
    Window* w = objectOf(control);
    return w ? w->hwnd() : nullptr;
}

bool routeToControl(UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_COMMAND && lp) {
        Window* w = windowOf(reinterpret_cast<HWND>(lp));
        return w && w->command(HIWORD(wp));
    }
    if (msg == WM_DRAWITEM) {
        const auto* dis = reinterpret_cast<const DRAWITEMSTRUCT*>(lp);
        Window* w = windowOf(dis->hwndItem);
        if (w) w->drawItem(*dis);
        return w != nullptr;
    }
    return false;
}

namespace {
// List and drop-down boxes keep telling the window they were made on, the parking window,
// wherever they are placed later; it hands their notifications on.
LRESULT CALLBACK parkingProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (routeToControl(msg, wp, lp)) return msg == WM_DRAWITEM ? TRUE : 0;
    return DefWindowProcW(hwnd, msg, wp, lp);
}
}  // namespace

HWND parking() {
    static HWND window = [] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = parkingProc;
        wc.hInstance = instance();
        wc.lpszClassName = L"PellixParking";
        RegisterClassW(&wc);
        return CreateWindowExW(WS_EX_TOOLWINDOW, wc.lpszClassName, L"", WS_POPUP, 0, 0, 0, 0,
                               nullptr, nullptr, instance(), nullptr);
    }();
    return window;
}

// ---- fonts and hints

HFONT makeFont(const ws::Font& font) {
    LOGFONTW lf{};
    lf.lfHeight = font.height;
    lf.lfWeight = font.bold ? FW_BOLD : FW_NORMAL;
    lf.lfItalic = font.italic;
    lf.lfUnderline = font.underline;
    lf.lfStrikeOut = font.strikeOut;
    lf.lfCharSet = DEFAULT_CHARSET;
    lf.lfQuality = DEFAULT_QUALITY;
    lf.lfPitchAndFamily = VARIABLE_PITCH | FF_SWISS;
    std::wstring face = font.name.empty() ? std::wstring(L"MS Shell Dlg") : wide(font.name);
    face.resize(std::min<std::size_t>(face.size(), LF_FACESIZE - 1));
    std::copy(face.begin(), face.end(), lf.lfFaceName);
    return CreateFontIndirectW(&lf);
}

HWND tooltip() {
    static HWND tip = [] {
        HWND t = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                                 WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP, CW_USEDEFAULT,
                                 CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                                 instance(), nullptr);
        SendMessageW(t, TTM_SETMAXTIPWIDTH, 0, 400);
        return t;
    }();
    return tip;
}

void setTooltip(HWND control, const std::string& text) {
    if (!control) return;
    TOOLINFOW ti{};
    ti.cbSize = sizeof(ti);
    ti.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    ti.hwnd = GetParent(control);
    ti.uId = reinterpret_cast<UINT_PTR>(control);
    // A control moved to another parent is a new tool; the old entry goes first.
    for (int i = static_cast<int>(SendMessageW(tooltip(), TTM_GETTOOLCOUNT, 0, 0)) - 1; i >= 0;
         --i) {
        TOOLINFOW old{};
        old.cbSize = sizeof(old);
        if (SendMessageW(tooltip(), TTM_ENUMTOOLSW, static_cast<WPARAM>(i),
                         reinterpret_cast<LPARAM>(&old)) &&
            old.uId == ti.uId)
            SendMessageW(tooltip(), TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&old));
    }
    if (text.empty()) return;
    std::wstring w = wide(text);
    ti.lpszText = w.data();
    SendMessageW(tooltip(), TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
}

// ---- pictures and the pointer

namespace {
#pragma pack(push, 2)
struct IconDirEntry {  // of an .ico file
    BYTE width, height, colours, reserved;
    WORD planes, bits;
    DWORD bytes, offset;
};
struct GroupIconEntry {  // of an RT_GROUP_ICON resource: the image by its resource id
    BYTE width, height, colours, reserved;
    WORD planes, bits;
    DWORD bytes;
    WORD id;
};
#pragma pack(pop)

WORD word(const std::string& s, std::size_t at) {
    return static_cast<WORD>(static_cast<unsigned char>(s[at]) |
                             (static_cast<unsigned char>(s[at + 1]) << 8));
}

std::optional<std::string> resourceBytes(LPCWSTR name, LPCWSTR type) {
    HRSRC found = FindResourceW(instance(), name, type);
    if (!found) return std::nullopt;
    HGLOBAL loaded = LoadResource(instance(), found);
    const void* data = loaded ? LockResource(loaded) : nullptr;
    if (!data) return std::nullopt;
    return std::string(static_cast<const char*>(data), SizeofResource(instance(), found));
}

HCURSOR& overrideCursor() {
    static HCURSOR c = nullptr;
    return c;
}
}  // namespace

HICON iconFromPicture(const std::string& p, int metricX, int metricY) {
    if (!ws::isPicture(p)) return nullptr;
    int want = GetSystemMetrics(metricX);
    WORD count = word(p, 4);
    // The image nearest the size asked for, the larger of two as near.
    const IconDirEntry* best = nullptr;
    int bestDistance = 0;
    for (WORD i = 0; i < count; ++i) {
        const auto* e = reinterpret_cast<const IconDirEntry*>(p.data() + 6 + i * sizeof(IconDirEntry));
        int size = e->width ? e->width : 256;
        int distance = size >= want ? size - want : 2 * (want - size);
        if (!best || distance < bestDistance) {
            best = e;
            bestDistance = distance;
        }
    }
    auto* bits = reinterpret_cast<BYTE*>(const_cast<char*>(p.data() + best->offset));
    return CreateIconFromResourceEx(bits, best->bytes, TRUE, 0x00030000, want,
                                    GetSystemMetrics(metricY), LR_DEFAULTCOLOR);
}

HCURSOR screenCursor() {
    return overrideCursor();
}

POINT scrolledBy(HWND parent) {
    auto* form = dynamic_cast<FormBase*>(windowOf(parent));
    return form ? form->scrolled() : POINT{0, 0};
}

// ---- the message loop

FormBase* formOf(HWND anyWindowInIt) {
    for (HWND h = anyWindowInIt; h; h = GetParent(h)) {
        if (auto* f = dynamic_cast<FormBase*>(windowOf(h))) return f;
        if (!(GetWindowLongPtrW(h, GWL_STYLE) & WS_CHILD)) break;
    }
    return nullptr;
}

bool preTranslate(MSG& msg) {
    switch (msg.message) {
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN:
        case WM_CHAR:
        case WM_SYSCHAR:
            break;
        default:
            return false;
    }
    if (FormBase* form = formOf(msg.hwnd)) return form->key(msg);
    // A dialog's keys (a box's Enter and Esc) reach it also while some other loop runs above
    // the dialog's own.
    HWND root = msg.hwnd ? GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
    wchar_t cls[16] = {};
    if (root && GetClassNameW(root, cls, 16) && lstrcmpW(cls, L"#32770") == 0)
        return IsDialogMessageW(root, &msg);
    return false;
}

bool pumpWaiting() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(msg.wParam));
            return false;
        }
        if (preTranslate(msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return true;
}

namespace {
// A loop that remembers a quit() that came before run().
class EventLoop : public ws::EventLoop {
  public:
    void run() override {
        while (!quit_) {
            MSG msg;
            BOOL got = GetMessageW(&msg, nullptr, 0, 0);
            if (got == 0 || got == -1) {
                // WM_QUIT ends every loop; the ones further out see it too.
                if (got == 0) PostQuitMessage(static_cast<int>(msg.wParam));
                break;
            }
            if (preTranslate(msg)) continue;
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        quit_ = false;
    }
    void quit() override {
        quit_ = true;
        // Wakes GetMessage, so that the loop sees the flag.
        PostMessageW(parking(), WM_NULL, 0, 0);
    }

  private:
    bool quit_ = false;
};
}  // namespace

}  // namespace vcl::win32

namespace vcl::ws {

void initialize() {
    static bool done = [] {
        INITCOMMONCONTROLSEX icc{};
        icc.dwSize = sizeof(icc);
        icc.dwICC = ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES;
        InitCommonControlsEx(&icc);
        win32::parking();
        return true;
    }();
    (void)done;
}

void processMessages() {
    initialize();
    win32::pumpWaiting();
}

std::unique_ptr<EventLoop> createEventLoop() {
    initialize();
    return std::make_unique<win32::EventLoop>();
}

// The program's icons are icon resources; as a picture they are the .ico file they were made from.
std::optional<std::string> resource(const std::string& name) {
    std::wstring w = win32::fromUtf8(name);
    std::optional<std::string> group = win32::resourceBytes(w.c_str(), MAKEINTRESOURCEW(14));  // RT_GROUP_ICON
    if (!group || group->size() < 6) return win32::resourceBytes(w.c_str(), MAKEINTRESOURCEW(10));  // RT_RCDATA
    WORD count = win32::word(*group, 4);
    if (group->size() < 6 + count * sizeof(win32::GroupIconEntry)) return std::nullopt;
    std::string header = group->substr(0, 6), images;
    std::size_t offset = 6 + count * sizeof(win32::IconDirEntry);
    for (WORD i = 0; i < count; ++i) {
        win32::GroupIconEntry g;
        std::copy_n(group->data() + 6 + i * sizeof(g), sizeof(g), reinterpret_cast<char*>(&g));
        std::optional<std::string> image = win32::resourceBytes(MAKEINTRESOURCEW(g.id), MAKEINTRESOURCEW(3));  // RT_ICON
        if (!image) return std::nullopt;
        win32::IconDirEntry e{g.width, g.height, g.colours, 0, g.planes, g.bits,
                              static_cast<DWORD>(image->size()), static_cast<DWORD>(offset + images.size())};
        header.append(reinterpret_cast<const char*>(&e), sizeof(e));
        images += *image;
    }
    return header + images;
}

bool isPicture(const std::string& p) {
    if (p.size() < 6 || win32::word(p, 0) != 0 || win32::word(p, 2) != 1) return false;
    WORD count = win32::word(p, 4);
    if (count == 0 || p.size() < 6 + count * sizeof(win32::IconDirEntry)) return false;
    for (WORD i = 0; i < count; ++i) {
        win32::IconDirEntry e;
        std::copy_n(p.data() + 6 + i * sizeof(e), sizeof(e), reinterpret_cast<char*>(&e));
        if (e.offset > p.size() || e.bytes > p.size() - e.offset || e.bytes == 0) return false;
    }
    return true;
}

void setApplicationIcon(const std::string& picture) {
    // The windows' class carries it, for every form without an icon of its own and the task
    // switcher; the forms' own come through setIcon.
    static HICON big = nullptr, small = nullptr;
    HICON b = win32::iconFromPicture(picture, SM_CXICON, SM_CYICON);
    HICON s = win32::iconFromPicture(picture, SM_CXSMICON, SM_CYSMICON);
    win32::setFormClassIcons(b, s);
    if (big) DestroyIcon(big);
    if (small) DestroyIcon(small);
    big = b;
    small = s;
}

void setScreenCursor(TCursor cursor) {
    LPCWSTR shape = cursor == crHourGlass  ? IDC_WAIT
                    : cursor == crAppStart ? IDC_APPSTARTING
                    : cursor == crDefault  ? nullptr
                                           : IDC_ARROW;
    win32::overrideCursor() = shape ? LoadCursorW(nullptr, shape) : nullptr;
    // The pointer changes now, not at the next move of the mouse.
    POINT at;
    GetCursorPos(&at);
    SetCursorPos(at.x, at.y);
    if (win32::overrideCursor()) SetCursor(win32::overrideCursor());
}

int compareText(const std::string& a, const std::string& b) {
    std::wstring x = win32::wide(a), y = win32::wide(b);
    // Vista's CompareStringOrdinal where the system has it, so that the order is the system's
    // own; before Vista the same comparison made of the same case table.
    using Ordinal = int(WINAPI*)(LPCWSTR, int, LPCWSTR, int, BOOL);
    static const Ordinal ordinal = reinterpret_cast<Ordinal>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "CompareStringOrdinal")));
    if (!ordinal) return win32::compareUpperCased(x, y);
    return ordinal(x.data(), static_cast<int>(x.size()), y.data(), static_cast<int>(y.size()), TRUE) -
           CSTR_EQUAL;
}

// LCMapStringW with the invariant locale is the mapping LCMapStringEx makes with its name (Vista
// and later turn the one into the other), and XP has it too.
std::string sortKey(const std::string& text) {
    return win32::narrow(win32::mapCase(win32::wide(text), LCMAP_LOWERCASE));
}

}  // namespace vcl::ws
