// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The standard controls: TLabel, TButton, TEdit, and the list box that the file controls build
// on.

#include <memory>
#include <string>
#include <vector>

#include "src/vcl/controls.h"

namespace vcl {

// A text on the form. With AutoSize (the default, as in the VCL) a label whose text does not
// fit is shown large enough for it: a one-line label wider (keeping its right edge when
// right-aligned and its centre when centred) and tall enough for a line of its font, a
// word-wrapped one tall enough for all its lines. It is never shown smaller than its set size,
// and Left, Width and Height read back as set, since the form computes with those numbers (the
// substitute fonts are wider and taller than the one the forms were designed with). '&' marks
// the accelerator and "&&" is a plain '&' while ShowAccelChar holds.
class TLabel : public TControl {
    std::string getCaption() const { return caption_; }
    void setCaption(const std::string& c);
    TAlignment getAlignment() const { return alignment_; }
    void setAlignment(TAlignment a);
    bool getWordWrap() const { return wordWrap_; }
    void setWordWrap(bool w);
    bool getAutoSize() const { return autoSize_; }
    void setAutoSize(bool a);
    bool getShowAccelChar() const { return showAccelChar_; }
    void setShowAccelChar(bool s);

  protected:
    void applyGeometry() override;
    void fontChanged() override;

  public:
    explicit TLabel(TComponent* AOwner);

    Property<&TLabel::getCaption, &TLabel::setCaption> Caption{this};
    Property<&TLabel::getAlignment, &TLabel::setAlignment> Alignment{this};
    Property<&TLabel::getWordWrap, &TLabel::setWordWrap> WordWrap{this};
    Property<&TLabel::getAutoSize, &TLabel::setAutoSize> AutoSize{this};
    Property<&TLabel::getShowAccelChar, &TLabel::setShowAccelChar> ShowAccelChar{this};

  private:
    ws::Label& label() const;
    void applyText();
    void adjustBounds();
    int shownLeft() const;

    std::string caption_;
    TAlignment alignment_ = taLeftJustify;
    bool wordWrap_ = false;
    bool autoSize_ = true;
    bool showAccelChar_ = true;
    int fitWidth_ = 0;   // the width the text needs, when wider than the set width
    int fitHeight_ = 0;  // the height the text needs, when taller than the set height
};

// A push button. Click() sets the form's ModalResult to the button's, then runs OnClick, as the
// VCL's button does; the form's modal loop ends after the click when the result is not mrNone.
class TButton : public TWinControl {
    std::string getCaption() const { return caption_; }
    void setCaption(const std::string& c);
    bool getDefault() const { return default_; }
    void setDefault(bool d);
    bool getCancel() const { return cancel_; }
    void setCancel(bool c) { cancel_ = c; }
    TModalResult getModalResult() const { return modalResult_; }
    void setModalResult(TModalResult r) { modalResult_ = r; }

  public:
    explicit TButton(TComponent* AOwner);
    ~TButton() override;

    Property<&TButton::getCaption, &TButton::setCaption> Caption{this};
    // Enter clicks the default button (unless another button has the focus).
    Property<&TButton::getDefault, &TButton::setDefault> Default{this};
    // Esc clicks the cancel button.
    Property<&TButton::getCancel, &TButton::setCancel> Cancel{this};
    Property<&TButton::getModalResult, &TButton::setModalResult> ModalResult{this};

    TNotifyEvent OnClick;
    virtual void Click();

  private:
    ws::Button& button() const;
    void clicked() override;

    std::string caption_;
    bool default_ = false;
    bool cancel_ = false;
    TModalResult modalResult_ = mrNone;
};

// A one-line text field. PasswordChar other than '\0' hides the text behind that character.
// MaxLength 0 is no limit.
class TEdit : public TWinControl {
    std::string getText() const;
    void setText(const std::string& t);
    char getPasswordChar() const { return passwordChar_; }
    void setPasswordChar(char c);
    int getMaxLength() const { return maxLength_; }
    void setMaxLength(int n);
    bool getReadOnly() const { return readOnly_; }
    void setReadOnly(bool r);

  public:
    explicit TEdit(TComponent* AOwner);

    Property<&TEdit::getText, &TEdit::setText> Text{this};
    Property<&TEdit::getPasswordChar, &TEdit::setPasswordChar> PasswordChar{this};
    Property<&TEdit::getMaxLength, &TEdit::setMaxLength> MaxLength{this};
    Property<&TEdit::getReadOnly, &TEdit::setReadOnly> ReadOnly{this};

    // After every change of the text, by the user or by the program.
    TNotifyEvent OnChange;

    // False when the text holds a character that the PC's code page cannot hold; Text has a '?'
    // in its place then.
    bool TextInCodePage() const;

  private:
    ws::Edit& edit() const;
    void textChanged() override;

    char passwordChar_ = '\0';
    int maxLength_ = 0;
    bool readOnly_ = false;
};

// One row of a list control: the text the program sees (exact bytes) and what the file
// controls keep beside it.
enum ListRowKind { kPlainRow = 0, kOpenFolderRow = 1, kClosedFolderRow = 2 };
struct ListRow {
    std::string text;
    int level = 0;  // indentation steps
    int kind = kPlainRow;
    std::string path;
};

// The list box. Items are the texts as the program sees them, byte for byte. OnClick runs when
// the user changes the selection with the mouse or the keyboard or clicks an item, never for the
// program's own changes; OnDblClick on a double click. SelCount is -1 for a list without
// MultiSelect, as the VCL's is. The rows and the selection are kept on this side, so Items,
// Selected[i] and SelCount cost nothing however large the list.
class TCustomListBox : public TWinControl {
    int getItemIndex() const;
    void setItemIndex(int i);
    bool getMultiSelect() const { return multiSelect_; }
    void setMultiSelect(bool m);
    bool getExtendedSelect() const { return extendedSelect_; }
    void setExtendedSelect(bool e);
    int getItemHeight() const;
    void setItemHeight(int h);
    bool getSelected(int i) const;
    void setSelected(int i, bool s);
    int getSelCount() const;

  public:
    ~TCustomListBox() override;

    TStrings* const Items;
    // The selected item (or -1); with MultiSelect the item that has the focus frame.
    Property<&TCustomListBox::getItemIndex, &TCustomListBox::setItemIndex> ItemIndex{this};
    Property<&TCustomListBox::getMultiSelect, &TCustomListBox::setMultiSelect> MultiSelect{this};
    // With MultiSelect: Shift and Ctrl extend the selection (true, the default) or each click
    // toggles one item (false).
    Property<&TCustomListBox::getExtendedSelect, &TCustomListBox::setExtendedSelect> ExtendedSelect{
        this};
    // Rows of fixed height in pixels; 0 (the default) takes the font's height.
    Property<&TCustomListBox::getItemHeight, &TCustomListBox::setItemHeight> ItemHeight{this};
    IndexedProperty<&TCustomListBox::getSelected, &TCustomListBox::setSelected> Selected{this};
    ReadOnlyProperty<&TCustomListBox::getSelCount> SelCount{this};

    TNotifyEvent OnClick;
    TNotifyEvent OnDblClick;

    void Clear();
    void ClearSelection();
    void SelectAll();

  protected:
    explicit TCustomListBox(TComponent* AOwner);

    // Replaces every row in one go and clears the selection.
    void setRows(std::vector<ListRow> rows);
    const ListRow& row(int i) const;
    int rowCount() const;
    // Shows folder icons for the folder kinds of row.
    void useFolderIcons();
    void fontChanged() override;

    virtual void Click();
    virtual void DblClick();

  private:
    friend class ListStrings;
    ws::ListBox& list() const;
    void mark(int row, bool on);
    void applySelectionMode();
    void rowsSelected(int first, int last, bool on) override;
    void listClicked() override;
    void listDoubleClicked() override;

    std::vector<ListRow> rows_;
    std::vector<char> selected_;  // row by row
    int selectedCount_ = 0;
    bool multiSelect_ = false;
    bool extendedSelect_ = true;
    int itemHeight_ = 0;
};

class TListBox : public TCustomListBox {
  public:
    explicit TListBox(TComponent* AOwner) : TCustomListBox(AOwner) {}
};

}  // namespace vcl
