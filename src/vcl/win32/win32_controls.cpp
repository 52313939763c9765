// SPDX-License-Identifier: GPL-3.0-or-later
// The Win32 backend's plain controls: a label is a STATIC, a button a BUTTON, an edit an EDIT.

#include <limits>

#include "src/vcl/win32/win32_backend.h"

#include <commctrl.h>

namespace vcl::win32 {

namespace {

class Label : public ControlImpl<ws::Label> {
  public:
    explicit Label(ws::Events& events) : ControlImpl(events) {
        create(L"STATIC", SS_LEFTNOWORDWRAP, 0);
    }
    void setText(const std::string& text, bool accelerators) override {
        accelerators_ = accelerators;
        applyStyle();
        SetWindowTextW(hwnd_, wide(text).c_str());
    }
    void setAlignment(TAlignment a) override {
        alignment_ = a;
        applyStyle();
    }
    void setWordWrap(bool wrap) override {
        wrap_ = wrap;
        applyStyle();
    }
    ws::Size neededSize(int wrapWidth) const override {
        HDC dc = GetDC(hwnd_);
        HGDIOBJ old = SelectObject(dc, font_ ? static_cast<HGDIOBJ>(font_)
                                             : GetStockObject(DEFAULT_GUI_FONT));
        std::wstring text = windowText(hwnd_);
        RECT r{0, 0, wrapWidth >= 0 ? wrapWidth : 0, 0};
        UINT flags = DT_CALCRECT | (wrapWidth >= 0 ? DT_WORDBREAK : DT_SINGLELINE) |
                     (accelerators_ ? 0u : static_cast<UINT>(DT_NOPREFIX));
        DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, flags);
        SelectObject(dc, old);
        ReleaseDC(hwnd_, dc);
        if (wrapWidth >= 0) return {wrapWidth, r.bottom};
        return {r.right + 1, r.bottom};
    }

  private:
    void applyStyle() {
        // STATIC wraps every alignment but the plain left one; a right-aligned label that does
        // not wrap is given room enough by its component to show on one line.
        DWORD align = alignment_ == taRightJustify ? SS_RIGHT
                      : alignment_ == taCenter     ? SS_CENTER
                      : wrap_                      ? SS_LEFT
                                                   : SS_LEFTNOWORDWRAP;
        LONG_PTR style = GetWindowLongPtrW(hwnd_, GWL_STYLE);
        style &= ~static_cast<LONG_PTR>(SS_TYPEMASK | SS_NOPREFIX);
        style |= static_cast<LONG_PTR>(align | (accelerators_ ? 0 : SS_NOPREFIX));
        SetWindowLongPtrW(hwnd_, GWL_STYLE, style);
        InvalidateRect(hwnd_, nullptr, TRUE);
    }

    TAlignment alignment_ = taLeftJustify;
    bool wrap_ = false;
    bool accelerators_ = true;
};

class Button : public WinControlImpl<ws::Button> {
  public:
    explicit Button(ws::Events& events) : WinControlImpl(events) {
        create(L"BUTTON", BS_PUSHBUTTON | WS_TABSTOP, 0);
    }
    bool isButton() const override { return true; }
    bool command(WORD code) override {
        if (code != BN_CLICKED) return false;
        if (ws::Events* e = events()) e->clicked();
        return true;
    }
    void setCaption(const std::string& caption) override {
        SetWindowTextW(hwnd_, wide(caption).c_str());
    }
    void setDefault(bool on) override {
        SendMessageW(hwnd_, BM_SETSTYLE, on ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON, TRUE);
    }
};

class Edit : public WinControlImpl<ws::Edit> {
  public:
    explicit Edit(ws::Events& events) : WinControlImpl(events) {
        create(L"EDIT", ES_AUTOHSCROLL | ES_LEFT | WS_TABSTOP, WS_EX_CLIENTEDGE);
        setMaxLength(0);
    }
    bool command(WORD code) override {
        if (code != EN_CHANGE) return false;
        if (ws::Events* e = events()) e->textChanged();
        return true;
    }
    std::string text() const override { return narrow(windowText(hwnd_)); }
    bool textFits() const override { return fitsCodePage(windowText(hwnd_)); }
    void setText(const std::string& text) override {
        SetWindowTextW(hwnd_, wide(text).c_str());
    }
    void setPasswordChar(char c) override {
        std::wstring shown = c ? wide(std::string(1, c)) : std::wstring();
        wchar_t ch = shown.empty() ? L'\0' : shown[0];
        SendMessageW(hwnd_, EM_SETPASSWORDCHAR, ch, 0);
        InvalidateRect(hwnd_, nullptr, TRUE);
    }
    void setMaxLength(int n) override {
        SendMessageW(hwnd_, EM_SETLIMITTEXT, n == 0 ? 0x7FFFFFFE : static_cast<WPARAM>(n), 0);
        // The limit holds for the text already there too, as it does on the other backend.
        std::wstring text = windowText(hwnd_);
        if (n > 0 && text.size() > static_cast<std::size_t>(n))
            SetWindowTextW(hwnd_, text.substr(0, static_cast<std::size_t>(n)).c_str());
    }
    void setReadOnly(bool on) override { SendMessageW(hwnd_, EM_SETREADONLY, on, 0); }
};

class ProgressBar : public ControlImpl<ws::ProgressBar> {
  public:
    explicit ProgressBar(ws::Events& events) : ControlImpl(events) {
        create(PROGRESS_CLASSW, PBS_SMOOTH, 0);
    }
    void setRange(int min, int max) override { SendMessageW(hwnd_, PBM_SETRANGE32, min, max); }
    void setPosition(int position) override { SendMessageW(hwnd_, PBM_SETPOS, position, 0); }
};

}  // namespace
}  // namespace vcl::win32

namespace vcl::ws {

std::unique_ptr<Label> createLabel(Events& events) {
    initialize();
    return std::make_unique<win32::Label>(events);
}

std::unique_ptr<Button> createButton(Events& events) {
    initialize();
    return std::make_unique<win32::Button>(events);
}

std::unique_ptr<Edit> createEdit(Events& events) {
    initialize();
    return std::make_unique<win32::Edit>(events);
}

std::unique_ptr<ProgressBar> createProgressBar(Events& events) {
    initialize();
    return std::make_unique<win32::ProgressBar>(events);
}

}  // namespace vcl::ws
