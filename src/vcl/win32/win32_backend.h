// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The backend on Windows' own controls: each control a child window of a standard class (BUTTON,
// EDIT, STATIC, LISTBOX, COMBOBOX), each form a top-level window whose client area is the form's,
// the main menu an HMENU. Only this folder and the test driver on Win32 include this.
//
// The windows are Unicode windows; the program's strings cross into them in one place (wide/
// narrow), through the PC's code page. On the Windows host that is the system's ANSI code page,
// so the controls hold exactly what the -A calls would give them; on a simulated PC of another
// code page they still show the PC's text.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// The program has a MessageBox of its own (PromptKind, TApplication); the calls here are spelt W.
#undef MessageBox

#include <string>
#include <vector>

#include "src/vcl/widgetset.h"

namespace vcl::win32 {

// ---- text

std::wstring wide(const std::string& s);
std::string narrow(const std::wstring& s);
// The text crosses into the code page whole.
bool fitsCodePage(const std::wstring& s);
std::string utf8(const std::wstring& s);
std::wstring fromUtf8(const std::string& s);
std::wstring windowText(HWND hwnd);
// The system's own case mapping, the one file names are compared by rather than a language's
// rules: LCMAP_UPPERCASE or LCMAP_LOWERCASE, one character for one.
std::wstring mapCase(const std::wstring& s, DWORD upperOrLower);
// The texts' upper cases compared UTF-16 unit by unit as numbers; <0, 0 or >0. This is what
// CompareStringOrdinal does when it ignores case, for the Windows before Vista that lack it.
int compareUpperCased(const std::wstring& a, const std::wstring& b);

// ---- what every backend object has

class Window {
  public:
    virtual ~Window();
    Window() = default;
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    HWND hwnd() const { return hwnd_; }
    const std::string& name() const { return name_; }
    // The component to report to; nullptr once it goes.
    ws::Events* events() const { return events_; }

    // A notification this control sent its parent (WM_COMMAND's code); true when handled.
    virtual bool command(WORD) { return false; }
    // WM_DRAWITEM / WM_MEASUREITEM for an owner-drawn control.
    virtual void drawItem(const DRAWITEMSTRUCT&) {}
    // The control's own messages, before its class sees them.
    virtual LRESULT handle(UINT msg, WPARAM wp, LPARAM lp);
    // Buttons answer to their caption's accelerator.
    virtual bool isButton() const { return false; }

  protected:
    // Makes the window (a child of the parking window until it is placed) and subclasses it.
    void create(const wchar_t* cls, DWORD style, DWORD exStyle);
    // For a window of the backend's own class (forms).
    void adopt(HWND hwnd);
    LRESULT callOriginal(UINT msg, WPARAM wp, LPARAM lp);
    void destroyWindow();

    HWND hwnd_ = nullptr;
    ws::Events* events_ = nullptr;
    std::string name_;

  private:
    friend LRESULT CALLBACK subclassProc(HWND, UINT, WPARAM, LPARAM);
    WNDPROC original_ = nullptr;
};

// The object behind a window of ours; nullptr for any other.
Window* windowOf(HWND hwnd);
HWND hwndOf(const ws::Control* control);
Window* objectOf(const ws::Control* control);

// Hands a control's notification (WM_COMMAND, WM_DRAWITEM) to its object; true when it took it.
bool routeToControl(UINT msg, WPARAM wp, LPARAM lp);

// How far the window's client area is scrolled; 0, 0 for any window that does not scroll.
POINT scrolledBy(HWND parent);

// Where controls wait that are on no form yet: a hidden top-level window.
HWND parking();
HINSTANCE instance();

// ---- the screen's density

// The system's DPI as the process sees it (LOGPIXELSY of the screen; the manifest declares the
// process aware of it, so this is the desktop's setting, 96 at 100 %).
int systemPixelsPerInch();
// A size of the backend's own, given at 96 pixels per inch, at ws::pixelsPerInch().
int scaledPixels(int at96);

// ---- fonts and hints

// An icon from a picture's bytes (the .ico format), at the size of the metrics; nullptr when
// the bytes are no icon. The caller owns it.
HICON iconFromPicture(const std::string& picture, int metricX, int metricY);
// The cursor every window shows while the program is busy; nullptr for each window's own.
HCURSOR screenCursor();
// The icons every form shows that has none of its own.
void setFormClassIcons(HICON big, HICON small);

// The desktop session ends (WM_ENDSESSION with wParam TRUE, to whichever window of the program
// gets it: a form, its own box, the system's box it watches). Windows may end the process as soon
// as the message is answered, before the loops could unwind, so the program leaves at once, as
// its own Quit does: the application is terminated and what it registered to run at exit (the
// removal of its work file) runs now.
[[noreturn]] void endSession();

// The ids of the VCL's boxes' buttons that Windows has none for: No to All and Yes to All.
inline constexpr int kIdNoToAll = 0x6A0;
inline constexpr int kIdYesToAll = 0x6A1;

// A font by the VCL's numbers; the caller owns it.
HFONT makeFont(const ws::Font& font);
// The one tooltip window of the thread.
HWND tooltip();
void setTooltip(HWND control, const std::string& text);

// The Control part of every backend object.
template <class Interface>
class ControlImpl : public Interface, public Window {
  public:
    ~ControlImpl() override {
        setTooltip(hwnd_, "");
        destroyWindow();
        if (font_) DeleteObject(font_);
    }
    void detach() override { events_ = nullptr; }
    void setName(const std::string& name) override { name_ = name; }
    void setParent(ws::WinControl* parent) override {
        HWND to = parent ? hwndOf(parent) : parking();
        if (!to) to = parking();
        if (GetParent(hwnd_) != to) SetParent(hwnd_, to);
        setTooltip(hwnd_, hint_);
    }
    void setBounds(const ws::Rect& r) override {
        POINT by = scrolledBy(GetParent(hwnd_));
        MoveWindow(hwnd_, r.left - by.x, r.top - by.y, r.width, r.height, TRUE);
    }
    void setVisible(bool visible) override { ShowWindow(hwnd_, visible ? SW_SHOWNA : SW_HIDE); }
    void setEnabled(bool enabled) override { EnableWindow(hwnd_, enabled); }
    void setFont(const ws::Font& font) override {
        HFONT next = makeFont(font);
        SendMessageW(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(next), TRUE);
        if (font_) DeleteObject(font_);
        font_ = next;
        fontChanged();
    }
    void setHint(const std::string& text) override {
        hint_ = text;
        setTooltip(hwnd_, text);
    }

  protected:
    explicit ControlImpl(ws::Events& events) { events_ = &events; }
    virtual void fontChanged() {}
    HFONT font_ = nullptr;
    std::string hint_;
};

// The WinControl part: the keyboard focus and the Tab order.
template <class Interface>
class WinControlImpl : public ControlImpl<Interface> {
  public:
    void setFocus() override { SetFocus(this->hwnd_); }
    bool hasFocus() const override { return GetFocus() == this->hwnd_; }
    void setTabStop(bool on) override {
        LONG_PTR style = GetWindowLongPtrW(this->hwnd_, GWL_STYLE);
        style = on ? (style | WS_TABSTOP) : (style & ~static_cast<LONG_PTR>(WS_TABSTOP));
        SetWindowLongPtrW(this->hwnd_, GWL_STYLE, style);
    }
    bool focusable() const override { return true; }
    void setTabOrder(const std::vector<ws::WinControl*>& children) override {
        tabOrder_.clear();
        HWND after = HWND_TOP;
        for (ws::WinControl* c : children) {
            HWND h = hwndOf(c);
            if (!h) continue;
            tabOrder_.push_back(h);
            // The window order is the dialog manager's Tab order too.
            SetWindowPos(h, after, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
            after = h;
        }
    }
    const std::vector<HWND>& tabOrder() const { return tabOrder_; }

  protected:
    using ControlImpl<Interface>::ControlImpl;
    LRESULT handle(UINT msg, WPARAM wp, LPARAM lp) override {
        LRESULT r = this->callOriginal(msg, wp, lp);
        if (msg == WM_SETFOCUS)
            if (ws::Events* e = this->events()) e->focusEntered();
        return r;
    }

  private:
    std::vector<HWND> tabOrder_;
};

// ---- the message loop

// What a dialog manager does with a message before it is dispatched: Tab, Enter, Esc, the
// buttons' accelerators and the menu's shortcuts for the form it is meant for. True when it was
// handled.
bool preTranslate(MSG& msg);
// Handles every message waiting; false when WM_QUIT came.
bool pumpWaiting();

// The form behind a top-level window, for the loop and the driver.
class FormBase {
  public:
    virtual ~FormBase() = default;
    virtual bool key(const MSG& msg) = 0;
    virtual ws::Events* formEvents() const = 0;
    // How far the client area is scrolled (the controls are placed on the whole of it).
    virtual POINT scrolled() const = 0;
    virtual void scrollTo(POINT at) = 0;
};
FormBase* formOf(HWND anyWindowInIt);


// The menu item behind a command id, and its text as shown.
void menuItemClicked(UINT id);
bool shortcutPressed(HWND form, UINT vk);
std::wstring menuItemText(const ws::MenuItem* item);
UINT menuItemId(const ws::MenuItem* item);
// The window whose menu bar the item is under; nullptr for none.
HWND menuItemWindow(const ws::MenuItem* item);
HMENU menuHandle(const ws::MainMenu* menu);
void setMenuWindow(ws::MainMenu* menu, HWND form);

}  // namespace vcl::win32
