// SPDX-License-Identifier: GPL-3.0-or-later
// The list box and the drop-down box on Win32: a LISTBOX and a COMBOBOX, owner-drawn so that
// rows keep the list's height, indent by level and show folder and drive icons.

#include <algorithm>

#include "src/vcl/win32/win32_backend.h"

#include <shellapi.h>

namespace vcl::win32 {

namespace {
// At 96 pixels per inch; shown at the screen's (scaledPixels).
constexpr int kIndent = 12;
// A drop-down row is also kept at least this high plus 2, in ComboBox::fitHeight.
constexpr int kIcon = 16;
// The drop-down box's window is as high as its list dropped down.
constexpr int kDropHeight = 240;

// The shell's small icons; shared for the life of the process.
HICON shellIcon(int index) {
    // Starts as null, so that a failed extraction gives null, which drawRow takes as a row without
    // an icon and leaves no gap for.
    HICON small = nullptr;
    ExtractIconExW(L"shell32.dll", index, nullptr, &small, 1);
    return small;
}
HICON closedFolderIcon() {
    // Extracted on the first call and kept, since rows are drawn far too often to load the icon
    // each time.
    static HICON i = shellIcon(3);
    return i;
}
HICON openFolderIcon() {
    static HICON i = shellIcon(4);
    return i;
}
HICON driveIcon() {
    static HICON i = shellIcon(8);
    return i;
}

// One row of an owner-drawn list: icon, text, focus frame and selection as the system draws them.
void drawRow(const DRAWITEMSTRUCT& d, const std::wstring& text, int level, HICON icon) {
    bool selected = d.itemState & ODS_SELECTED;
    HDC dc = d.hDC;
    RECT r = d.rcItem;
    // The whole row is filled first: the text is drawn without a background and the icon may have
    // clear parts, so old pixels would show through.
    FillRect(dc, &r, GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
    // The system asks for item -1 when there is no row to draw, as in an empty list that has the
    // focus. Only the background and the focus frame apply then.
    if (d.itemID == static_cast<UINT>(-1)) {
        if (d.itemState & ODS_FOCUS) DrawFocusRect(dc, &r);
        return;
    }
    // At 96 pixels per inch a row of level 2 starts 2 + 12 * 2 = 26 pixels from the left edge.
    int x = r.left + scaledPixels(2 + kIndent * level);
    if (icon) {
        const int size = scaledPixels(kIcon);
        // Centres the icon: a row 20 pixels high with an icon of 16 leaves 2 above it. In a row
        // lower than the icon the offset is negative and the icon sticks out evenly at both ends.
        int y = r.top + (r.bottom - r.top - size) / 2;
        DrawIconEx(dc, x, y, icon, size, size, 0, nullptr, DI_NORMAL);
        x += size + scaledPixels(4);
    }
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    RECT t{x, r.top, r.right, r.bottom};
    // DT_NOPREFIX shows an ampersand as it is, where DrawText would otherwise underline the letter
    // after it. Text too long for the row ends in an ellipsis.
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &t,
              DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
    // The frame inverts pixels, so it has to come after the fill and the text, and drawing it
    // twice would erase it.
    if ((d.itemState & ODS_FOCUS) && !(d.itemState & ODS_NOFOCUSRECT)) DrawFocusRect(dc, &r);
}

// Measures the font in a device context of the window and adds 2 pixels of air. A null font stands
// for the system's default GUI font.
int fontRowHeight(HWND hwnd, HFONT font) {
    HDC dc = GetDC(hwnd);
    HGDIOBJ old = SelectObject(dc, font ? static_cast<HGDIOBJ>(font) : GetStockObject(DEFAULT_GUI_FONT));
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    // The context's former font goes back before the release, so that the caller's font is not
    // left selected in it.
    SelectObject(dc, old);
    ReleaseDC(hwnd, dc);
    return tm.tmHeight + 2;
}

// Puts a row's level and kind into the one number a LISTBOX keeps for each row: the kind in the
// low 8 bits, the level above them. Level 3 with kind 2 becomes 0x302; ListBox::drawItem takes it
// apart again.
LPARAM packRow(const ListRow& r) {
    return static_cast<LPARAM>((static_cast<unsigned>(r.level) << 8) | (static_cast<unsigned>(r.kind) & 0xFFu));
}

// The LISTBOX holds the texts and the packed level and kind; selected_ mirrors its selection with
// one entry a row. Setters change both, while a change by the user reaches the LISTBOX first and
// selectionChanged() finds it by comparing the two. Code that adds or removes rows must therefore
// keep selected_ at the same length as the list.
class ListBox : public WinControlImpl<ws::ListBox> {
  public:
    explicit ListBox(ws::Events& events) : WinControlImpl(events) { make(); }

    // ---- ws::ListBox

    void setRows(const std::vector<ListRow>& rows) override {
        SendMessageW(hwnd_, WM_SETREDRAW, FALSE, 0);
        SendMessageW(hwnd_, LB_RESETCONTENT, 0, 0);
        // Room is reserved ahead for the row count and a guess of 32 bytes of text each; a wrong
        // guess costs time, not rows.
        SendMessageW(hwnd_, LB_INITSTORAGE, rows.size(), rows.size() * 32);
        for (const ListRow& r : rows) {
            // The window has no sorting style, so each row is added at the end and the indices
            // match those of the vector.
            auto at = SendMessageW(hwnd_, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide(r.text).c_str()));
            SendMessageW(hwnd_, LB_SETITEMDATA, static_cast<WPARAM>(at), packRow(r));
        }
        SendMessageW(hwnd_, WM_SETREDRAW, TRUE, 0);
        InvalidateRect(hwnd_, nullptr, TRUE);
        // The reset dropped the old selection, so the mirror starts with every row off, and
        // caret() gives -1 until a caret is set again.
        selected_.assign(rows.size(), 0);
        caretSet_ = false;
    }
    void insertRow(int at, const ListRow& row) override {
        SendMessageW(hwnd_, LB_INSERTSTRING, static_cast<WPARAM>(at),
                     reinterpret_cast<LPARAM>(wide(row.text).c_str()));
        SendMessageW(hwnd_, LB_SETITEMDATA, static_cast<WPARAM>(at), packRow(row));
        // The entries below move down with their rows. The position must lie between 0 and the row
        // count, the latter adding at the end.
        selected_.insert(selected_.begin() + at, 0);
    }
    void removeRow(int at) override {
        SendMessageW(hwnd_, LB_DELETESTRING, static_cast<WPARAM>(at), 0);
        if (at >= 0 && at < static_cast<int>(selected_.size())) selected_.erase(selected_.begin() + at);
    }
    void setRowText(int at, const std::string& text) override {
        // A list box changes a row's text by putting a new row in its place.
        auto data = SendMessageW(hwnd_, LB_GETITEMDATA, static_cast<WPARAM>(at), 0);
        bool on = at >= 0 && at < static_cast<int>(selected_.size()) && selected_[static_cast<std::size_t>(at)];
        // Selection and caret are read before the row is deleted, because the LISTBOX forgets them
        // with it.
        int caret = caret_();
        SendMessageW(hwnd_, WM_SETREDRAW, FALSE, 0);
        // The row returns at the same index, so selected_ keeps its length and the other rows'
        // entries stay right.
        SendMessageW(hwnd_, LB_DELETESTRING, static_cast<WPARAM>(at), 0);
        SendMessageW(hwnd_, LB_INSERTSTRING, static_cast<WPARAM>(at),
                     reinterpret_cast<LPARAM>(wide(text).c_str()));
        SendMessageW(hwnd_, LB_SETITEMDATA, static_cast<WPARAM>(at), data);
        if (on) select(at, true);
        if (caretSet_ && caret >= 0) placeCaret(caret);
        SendMessageW(hwnd_, WM_SETREDRAW, TRUE, 0);
        InvalidateRect(hwnd_, nullptr, TRUE);
    }
    void setSelectionMode(ws::SelectionMode mode) override {
        if (mode == mode_) return;
        // Set before remake(), because styleFor() picks the new window's style from it.
        mode_ = mode;
        // A list box takes its kind of selection only when it is made.
        remake();
    }
    void setSelected(int row, bool on) override {
        // select() indexes selected_ without a check of its own, so the range is checked here.
        if (row < 0 || row >= static_cast<int>(selected_.size())) return;
        select(row, on);
    }
    void setAllSelected(bool on) override {
        if (mode_ == ws::SelectionMode::Single) {
            if (!on) SendMessageW(hwnd_, LB_SETCURSEL, static_cast<WPARAM>(-1), 0);
        } else {
            // Row -1 addresses every row of a list with multiple selection.
            SendMessageW(hwnd_, LB_SETSEL, on, -1);
        }
        selected_.assign(selected_.size(), static_cast<char>(on && mode_ != ws::SelectionMode::Single));
    }
    // With select the row becomes the sole selected one; without it the selection stays as it is.
    // A row outside the list leaves no caret and, with select, nothing selected.
    void setCaret(int row, bool select) override {
        bool valid = row >= 0 && row < static_cast<int>(selected_.size());
        if (select) {
            if (mode_ == ws::SelectionMode::Single) {
                SendMessageW(hwnd_, LB_SETCURSEL, valid ? static_cast<WPARAM>(row) : static_cast<WPARAM>(-1), 0);
            } else {
                SendMessageW(hwnd_, LB_SETSEL, FALSE, -1);
                if (valid) SendMessageW(hwnd_, LB_SETSEL, TRUE, row);
            }
            selected_.assign(selected_.size(), 0);
            if (valid) selected_[static_cast<std::size_t>(row)] = 1;
        }
        caretSet_ = valid;
        if (valid) placeCaret(row);
    }
    // A LISTBOX with multiple selection names a caret row even if nobody has put it there, so
    // caretSet_ decides whether its answer counts.
    int caret() const override { return caretSet_ ? caret_() : -1; }
    void setRowHeight(int height) override {
        rowHeight_ = height;
        SendMessageW(hwnd_, LB_SETITEMHEIGHT, 0, rowHeight());
        InvalidateRect(hwnd_, nullptr, TRUE);
    }
    // A height of 0 or less means that rows follow the font.
    int rowHeight() const override { return rowHeight_ > 0 ? rowHeight_ : fontRowHeight(hwnd_, font_); }
    void showFolderIcons() override {
        folderIcons_ = true;
        InvalidateRect(hwnd_, nullptr, TRUE);
    }

    // ---- the window

    bool command(WORD code) override {
        switch (code) {
            case LBN_SELCHANGE:
                // Comes through the parking window while the LISTBOX is still handling the mouse
                // or key message. It leaves changedNow_ set for handle(), which looks at it once
                // that call returns.
                selectionChanged();
                return true;
            case LBN_DBLCLK:
                // Nothing is reported here, since handle() reports double clicks from the mouse
                // message itself.
                return true;
            default:
                return false;
        }
    }
    void drawItem(const DRAWITEMSTRUCT& d) override {
        std::wstring text;
        int level = 0, kind = kPlainRow;
        if (d.itemID != static_cast<UINT>(-1)) {
            auto n = SendMessageW(hwnd_, LB_GETTEXTLEN, d.itemID, 0);
            // One unit more than the text, because LB_GETTEXT also writes a closing null; the
            // resize below cuts it off. A failed call returns -1 and ends as an empty text.
            text.assign(static_cast<std::size_t>(std::max<LRESULT>(n, 0)) + 1, L'\0');
            n = SendMessageW(hwnd_, LB_GETTEXT, d.itemID, reinterpret_cast<LPARAM>(text.data()));
            text.resize(static_cast<std::size_t>(std::max<LRESULT>(n, 0)));
            auto data = static_cast<unsigned>(d.itemData);
            // The reverse of packRow: 0x302 gives level 3 and kind 2.
            level = static_cast<int>(data >> 8);
            kind = static_cast<int>(data & 0xFFu);
        }
        HICON icon = !folderIcons_            ? nullptr
                     : kind == kOpenFolderRow ? openFolderIcon()
                     : kind == kClosedFolderRow ? closedFolderIcon()
                                                : nullptr;
        drawRow(d, text, level, icon);
    }

    LRESULT handle(UINT msg, WPARAM wp, LPARAM lp) override {
        switch (msg) {
            case WM_LBUTTONDOWN: {
                // This one combination is kept from the LISTBOX's own procedure and done by
                // extendWithCtrlShift, which also leaves a click pending for the button's release.
                if (mode_ == ws::SelectionMode::Extended && (wp & MK_SHIFT) && (wp & MK_CONTROL) &&
                    onRow(lp)) {
                    extendWithCtrlShift(LOWORD(SendMessageW(hwnd_, LB_ITEMFROMPOINT, 0, lp)));
                    return 0;
                }
                changedNow_ = false;
                LRESULT r = WinControlImpl::handle(msg, wp, lp);
                // A click is owed if the press changed the selection or hit a row, even one
                // already selected. It is told when the button comes up.
                pendingClick_ = pendingClick_ || changedNow_ || onRow(lp);
                caretSet_ = caretSet_ || onRow(lp);
                return r;
            }
            case WM_LBUTTONUP: {
                // The LISTBOX handles the release first, so that listClicked() finds the final
                // selection.
                LRESULT r = WinControlImpl::handle(msg, wp, lp);
                bool click = pendingClick_;
                // Cleared before the event goes out, so that a handler that runs messages does not
                // meet the same click again.
                pendingClick_ = false;
                if (click)
                    if (ws::Events* e = events()) e->listClicked();
                return r;
            }
            case WM_LBUTTONDBLCLK:
                // The first click of the pair has been handled (and may have rebuilt the list);
                // the second one does not select again, it only reports the double click.
                if (onRow(lp))
                    if (ws::Events* e = events()) e->listDoubleClicked();
                return 0;
            case WM_KEYDOWN: {
                changedNow_ = false;
                LRESULT r = WinControlImpl::handle(msg, wp, lp);
                caretSet_ = caretSet_ || !selected_.empty();
                // Keys have no release to wait for: a key that changed the selection is told as a
                // click at once, one that did not is not.
                if (changedNow_)
                    if (ws::Events* e = events()) e->listClicked();
                return r;
            }
            default:
                return WinControlImpl::handle(msg, wp, lp);
        }
    }

  private:
    DWORD styleFor() const {
        // LBS_HASSTRINGS makes the owner-drawn list keep the texts that drawItem and remake read
        // back, LBS_NOTIFY makes it send its LBN codes, and LBS_NOINTEGRALHEIGHT keeps it from
        // shrinking to whole rows.
        DWORD s = WS_VSCROLL | WS_TABSTOP | LBS_NOTIFY | LBS_OWNERDRAWFIXED | LBS_HASSTRINGS |
                  LBS_NOINTEGRALHEIGHT;
        if (mode_ == ws::SelectionMode::Extended) s |= LBS_EXTENDEDSEL;
        if (mode_ == ws::SelectionMode::Toggle) s |= LBS_MULTIPLESEL;
        return s;
    }
    void make() { create(L"LISTBOX", styleFor(), WS_EX_CLIENTEDGE); }

    // The same list anew, with what the old one showed.
    void remake() {
        HWND old = hwnd_;
        HWND parent = GetParent(old);
        RECT r;
        GetWindowRect(old, &r);
        // GetWindowRect gives screen coordinates, MoveWindow below takes those of the parent; the
        // rectangle is converted as its two corner points.
        MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
        // The window's own style bit is read, because IsWindowVisible would also say no when just
        // the parent is hidden.
        bool visible = GetWindowLongPtrW(old, GWL_STYLE) & WS_VISIBLE;
        bool enabled = IsWindowEnabled(old);
        bool tabStop = GetWindowLongPtrW(old, GWL_STYLE) & WS_TABSTOP;
        auto count = static_cast<int>(SendMessageW(old, LB_GETCOUNT, 0, 0));
        std::vector<std::pair<std::wstring, LPARAM>> rows;
        // Texts and packed data are copied out here, as they go with the old window.
        for (int i = 0; i < count; ++i) {
            auto n = SendMessageW(old, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0);
            std::wstring t(static_cast<std::size_t>(std::max<LRESULT>(n, 0)) + 1, L'\0');
            n = SendMessageW(old, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(t.data()));
            t.resize(static_cast<std::size_t>(std::max<LRESULT>(n, 0)));
            rows.emplace_back(std::move(t), SendMessageW(old, LB_GETITEMDATA, static_cast<WPARAM>(i), 0));
        }
        std::string hint = hint_;
        // The tooltip knows its tool by the window handle, so the entry is removed while that
        // handle is still valid.
        setTooltip(old, "");
        // destroyWindow() clears events_ to silence the component during the teardown; the pointer
        // is put back for the new window.
        ws::Events* keep = events_;
        destroyWindow();
        events_ = keep;
        make();
        // create() makes each window on the parking window, so the new list has to be moved to the
        // old one's parent before it takes its place there.
        SetParent(hwnd_, parent);
        MoveWindow(hwnd_, r.left, r.top, r.right - r.left, r.bottom - r.top, FALSE);
        if (font_) SendMessageW(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
        SendMessageW(hwnd_, LB_SETITEMHEIGHT, 0, rowHeight());
        for (auto& [t, data] : rows) {
            auto at = SendMessageW(hwnd_, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t.c_str()));
            SendMessageW(hwnd_, LB_SETITEMDATA, static_cast<WPARAM>(at), data);
        }
        // Rows, font and place carry over, but the selection does not: the new list starts with no
        // row selected.
        selected_.assign(rows.size(), 0);
        EnableWindow(hwnd_, enabled);
        setTabStop(tabStop);
        setTooltip(hwnd_, hint);
        if (visible) ShowWindow(hwnd_, SW_SHOWNA);
    }

    // Ctrl+Shift+click adds the rows from the anchor to the clicked one and keeps the others, as
    // Windows' list box does (Wine's toggles the one row).
    void extendWithCtrlShift(int row) {
        // The LISTBOX does not see this press, so the focus it would have taken is set here.
        SetFocus(hwnd_);
        auto anchor = static_cast<int>(SendMessageW(hwnd_, LB_GETANCHORINDEX, 0, 0));
        // Without a usable anchor the clicked row serves as one, and the range is that single row.
        if (anchor < 0 || anchor >= static_cast<int>(selected_.size())) anchor = row;
        // The lower row has to come first, as LB_SELITEMRANGEEX deselects when the first is the
        // higher. Anchor 5 and a click on row 2 select rows 2 to 5.
        SendMessageW(hwnd_, LB_SELITEMRANGEEX, static_cast<WPARAM>(std::min(anchor, row)),
                     std::max(anchor, row));
        // The anchor stays where it was, so that a further click extends from the same row; the
        // caret goes to the clicked one.
        SendMessageW(hwnd_, LB_SETANCHORINDEX, static_cast<WPARAM>(anchor), 0);
        SendMessageW(hwnd_, LB_SETCARETINDEX, static_cast<WPARAM>(row), FALSE);
        // A selection made by message brings no LBN_SELCHANGE, so the change is worked out here.
        selectionChanged();
        pendingClick_ = true;
    }

    bool onRow(LPARAM lp) const {
        auto hit = static_cast<DWORD>(SendMessageW(hwnd_, LB_ITEMFROMPOINT, 0, lp));
        // The high word is set for a point outside the client area, where the low word still names
        // the nearest row. The comparison with the row count also rules out an empty list.
        return HIWORD(hit) == 0 && LOWORD(hit) < selected_.size();
    }
    // In single selection the selected row stands for the caret, and -1 means none; the other
    // modes have a caret of their own.
    int caret_() const {
        if (selected_.empty()) return -1;
        if (mode_ == ws::SelectionMode::Single)
            return static_cast<int>(SendMessageW(hwnd_, LB_GETCURSEL, 0, 0));
        return static_cast<int>(SendMessageW(hwnd_, LB_GETCARETINDEX, 0, 0));
    }
    void placeCaret(int row) {
        if (mode_ == ws::SelectionMode::Single) {
            // Setting the current row here would change the selection, so a single-selection list
            // just scrolls the row towards the top.
            SendMessageW(hwnd_, LB_SETTOPINDEX, static_cast<WPARAM>(row), 0);
            return;
        }
        SendMessageW(hwnd_, LB_SETCARETINDEX, static_cast<WPARAM>(row), FALSE);
    }
    void select(int row, bool on) {
        if (mode_ == ws::SelectionMode::Single)
            SendMessageW(hwnd_, LB_SETCURSEL, on ? static_cast<WPARAM>(row) : static_cast<WPARAM>(-1), 0);
        else
            SendMessageW(hwnd_, LB_SETSEL, on, row);
        // Single selection holds one row at most, so the mirror is emptied before the row's own
        // entry is written.
        if (mode_ == ws::SelectionMode::Single) selected_.assign(selected_.size(), 0);
        selected_[static_cast<std::size_t>(row)] = static_cast<char>(on);
    }

    // The user changed the selection: tell the component which rows went on and off.
    void selectionChanged() {
        auto n = static_cast<int>(selected_.size());
        std::vector<char> now(selected_.size(), 0);
        if (mode_ == ws::SelectionMode::Single) {
            auto cur = static_cast<int>(SendMessageW(hwnd_, LB_GETCURSEL, 0, 0));
            if (cur >= 0 && cur < n) now[static_cast<std::size_t>(cur)] = 1;
        } else {
            // LB_GETSEL gives -1 on failure, hence the test for more than 0.
            for (int i = 0; i < n; ++i)
                now[static_cast<std::size_t>(i)] = SendMessageW(hwnd_, LB_GETSEL, static_cast<WPARAM>(i), 0) > 0;
        }
        std::vector<char> was = std::move(selected_);
        // The mirror is brought up to date before any event goes out, and the loops below use
        // local copies, so a handler may change the list without disturbing them.
        selected_ = now;
        changedNow_ = true;
        caretSet_ = true;
        ws::Events* e = events();
        if (!e) return;
        // Runs of rows that went off, then runs that went on.
        for (bool on : {false, true}) {
            // Joins neighbouring rows with the same change into one event. If row 2 was selected
            // and now 4 to 6 are, the calls are (2, 2, false) and then (4, 6, true).
            for (int i = 0; i < n;) {
                auto at = static_cast<std::size_t>(i);
                if (now[at] == was[at] || static_cast<bool>(now[at]) != on) {
                    ++i;
                    continue;
                }
                int first = i;
                while (i < n && now[static_cast<std::size_t>(i)] != was[static_cast<std::size_t>(i)] &&
                       static_cast<bool>(now[static_cast<std::size_t>(i)]) == on)
                    ++i;
                e->rowsSelected(first, i - 1, on);
            }
        }
    }

    ws::SelectionMode mode_ = ws::SelectionMode::Single;
    // The selection as the list last showed it, row by row.
    std::vector<char> selected_;
    int rowHeight_ = 0;
    bool folderIcons_ = false;
    bool caretSet_ = false;
    // Set by a button press that counts as a click, until the release tells it.
    bool pendingClick_ = false;
    // Reset before a message goes to the LISTBOX and set by selectionChanged(), so it says whether
    // that one message changed the selection.
    bool changedNow_ = false;
};

// The COMBOBOX keeps the items and the current one. The class turns its several notifications for
// one choice into a single itemPicked(), with dropped_ and picked_ remembering how far a choice
// has come.
class ComboBox : public WinControlImpl<ws::ComboBox> {
  public:
    explicit ComboBox(ws::Events& events) : WinControlImpl(events) {
        create(L"COMBOBOX",
               CBS_DROPDOWNLIST | CBS_OWNERDRAWFIXED | CBS_HASSTRINGS | WS_VSCROLL | WS_TABSTOP, 0);
    }

    void setBounds(const ws::Rect& r) override {
        // Kept apart from the window's height, which includes the list: for a box of 21 the window
        // is asked to be 21 + 240 = 261 high at 96 pixels per inch, and fitHeight() aims at the
        // 21.
        height_ = r.height;
        MoveWindow(hwnd_, r.left, r.top, r.width, r.height + scaledPixels(kDropHeight), TRUE);
        fitHeight();
    }
    void setItems(const std::vector<std::string>& texts) override {
        SendMessageW(hwnd_, CB_RESETCONTENT, 0, 0);
        for (const std::string& t : texts)
            SendMessageW(hwnd_, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide(t).c_str()));
    }
    void setCurrent(int index) override {
        // CB_SETCURSEL sends no CBN_SELCHANGE, so a choice made by the program does not come back
        // as itemPicked(). Index -1 clears the field.
        SendMessageW(hwnd_, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    }
    int current() const override { return static_cast<int>(SendMessageW(hwnd_, CB_GETCURSEL, 0, 0)); }
    void showDriveIcons() override {
        driveIcons_ = true;
        InvalidateRect(hwnd_, nullptr, TRUE);
    }

    bool command(WORD code) override {
        ws::Events* e = events();
        switch (code) {
            case CBN_DROPDOWN:
                dropped_ = true;
                // Sent just before the list shows, so items changed by the handler appear in it.
                if (e) e->droppingDown();
                return true;
            case CBN_CLOSEUP:
                dropped_ = false;
                return true;
            case CBN_SELENDOK:
                // The user picked from the dropped list.
                if (dropped_) {
                    // Makes the CBN_SELCHANGE of the same pick pass in silence; otherwise it would
                    // be told twice.
                    picked_ = true;
                    if (e) e->itemPicked(current());
                }
                return true;
            case CBN_SELCHANGE:
                // A pick from the dropped list was told with its CBN_SELENDOK; a change with the
                // keyboard while the list is up is no pick yet.
                if (picked_ || SendMessageW(hwnd_, CB_GETDROPPEDSTATE, 0, 0)) {
                    picked_ = false;
                    return true;
                }
                // What is left is a change on the closed box, as with the arrow keys, which counts
                // as a pick at once.
                if (e) e->itemPicked(current());
                return true;
            default:
                return false;
        }
    }
    void drawItem(const DRAWITEMSTRUCT& d) override {
        std::wstring text;
        if (d.itemID != static_cast<UINT>(-1)) {
            auto n = SendMessageW(hwnd_, CB_GETLBTEXTLEN, d.itemID, 0);
            text.assign(static_cast<std::size_t>(std::max<LRESULT>(n, 0)) + 1, L'\0');
            n = SendMessageW(hwnd_, CB_GETLBTEXT, d.itemID, reinterpret_cast<LPARAM>(text.data()));
            text.resize(static_cast<std::size_t>(std::max<LRESULT>(n, 0)));
        }
        // The empty selection field gets no icon, even when drive icons are on.
        drawRow(d, text, 0, driveIcons_ && d.itemID != static_cast<UINT>(-1) ? driveIcon() : nullptr);
    }

  protected:
    void fontChanged() override { fitHeight(); }

  private:
    // The selection field takes the height the form gives the box; the rows of the list follow
    // the font.
    void fitHeight() {
        int rows = fontRowHeight(hwnd_, font_);
        // A row must hold the icon as well as the text: at 96 pixels per inch a font row of 15
        // still gives 18.
        SendMessageW(hwnd_, CB_SETITEMHEIGHT, 0, std::max(rows, scaledPixels(kIcon + 2)));
        // Before the first setBounds() there is no height to aim at, and the font may already be
        // set.
        if (height_ <= 0) return;
        // The window of a drop-down list is as high as its field and the frame around it; the
        // field is set until the whole is the height the form gives it. (What the box reads
        // back as the field's height need not be what it was set to, so the steps follow the
        // set value.)
        auto field = static_cast<int>(SendMessageW(hwnd_, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0));
        // Each step corrects the set value by what the window is off: wanted 21, shown 23 and
        // field 15 make the next field 13. The limit of four ends the loop if the window never
        // reaches the height.
        for (int attempt = 0; attempt < 4; ++attempt) {
            RECT w;
            GetWindowRect(hwnd_, &w);
            int shown = w.bottom - w.top;
            if (shown == height_) break;
            field = std::max(1, field + height_ - shown);
            SendMessageW(hwnd_, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), field);
        }
    }

    int height_ = 0;
    bool driveIcons_ = false;
    bool dropped_ = false;
    bool picked_ = false;
};

}  // namespace
}  // namespace vcl::win32

namespace vcl::ws {

std::unique_ptr<ListBox> createListBox(Events& events) {
    // The control's constructor makes its window at once, so the common controls and the parking
    // window are set up first; repeated calls do nothing more.
    initialize();
    return std::make_unique<win32::ListBox>(events);
}

std::unique_ptr<ComboBox> createComboBox(Events& events) {
    initialize();
    return std::make_unique<win32::ComboBox>(events);
}

}  // namespace vcl::ws
