// SPDX-License-Identifier: GPL-3.0-or-later
#include "src/vcl/stdctrls.h"

#include <algorithm>

#include "src/vcl/forms.h"
#include "src/vcl/guard.h"
#include "src/vcl/sysutils.h"
#include "src/vcl/widgetset.h"

namespace vcl {

namespace {
template <auto Make>
std::unique_ptr<ws::Control> make(ws::Events& events) {
    return Make(events);
}
}  // namespace

// ---- TLabel

TLabel::TLabel(TComponent* AOwner) : TControl(AOwner, make<ws::createLabel>, true) {
    setAlignment(alignment_);
}

ws::Label& TLabel::label() const {
    return static_cast<ws::Label&>(*Backend());
}

void TLabel::setCaption(const std::string& c) {
    caption_ = c;
    applyText();
}

void TLabel::setShowAccelChar(bool s) {
    showAccelChar_ = s;
    applyText();
}

void TLabel::applyText() {
    label().setText(caption_, showAccelChar_);
    adjustBounds();
}

void TLabel::setAlignment(TAlignment a) {
    alignment_ = a;
    label().setAlignment(a);
    adjustBounds();
}

void TLabel::setWordWrap(bool w) {
    wordWrap_ = w;
    label().setWordWrap(w);
    adjustBounds();
}

void TLabel::setAutoSize(bool a) {
    autoSize_ = a;
    adjustBounds();
}

void TLabel::fontChanged() {
    TControl::fontChanged();
    adjustBounds();
}

void TLabel::adjustBounds() {
    fitWidth_ = 0;
    fitHeight_ = 0;
    if (autoSize_) {
        // Measured in the shown font, in the form's numbers again.
        const detail::Scale s = scale();
        ws::Size need = label().neededSize(wordWrap_ ? s.toShown(width_) : -1);
        need.width = s.toDesignedAtLeast(need.width);
        need.height = s.toDesignedAtLeast(need.height);
        if (!wordWrap_ && need.width > width_) fitWidth_ = need.width;
        if (need.height > height_) fitHeight_ = need.height;
    }
    applyGeometry();
}

int TLabel::shownLeft() const {
    if (!fitWidth_) return left_;
    switch (alignment_) {
        case taRightJustify:
            return left_ + width_ - fitWidth_;
        case taCenter:
            return left_ + (width_ - fitWidth_) / 2;
        case taLeftJustify:
            break;
    }
    return left_;
}

void TLabel::applyGeometry() {
    // The set bounds stay what the program reads; only what is shown grows to hold the text.
    label().setBounds(scale().toShownRect(ws::Rect{
        shownLeft(), top_, fitWidth_ ? fitWidth_ : width_, fitHeight_ ? fitHeight_ : height_}));
}

// ---- TButton

TButton::TButton(TComponent* AOwner) : TWinControl(AOwner, make<ws::createButton>) {}

TButton::~TButton() = default;

ws::Button& TButton::button() const {
    return static_cast<ws::Button&>(*Backend());
}

void TButton::setCaption(const std::string& c) {
    caption_ = c;
    button().setCaption(c);
}

void TButton::setDefault(bool d) {
    default_ = d;
    button().setDefault(d);
}

void TButton::clicked() {
    detail::guarded(this, [&] { Click(); });
}

void TButton::Click() {
    if (TForm* form = GetParentForm(this)) form->ModalResult = modalResult_;
    if (OnClick) OnClick(this);
}

// ---- TEdit

TEdit::TEdit(TComponent* AOwner) : TWinControl(AOwner, make<ws::createEdit>) {}

ws::Edit& TEdit::edit() const {
    return static_cast<ws::Edit&>(*Backend());
}

std::string TEdit::getText() const {
    return edit().text();
}

bool TEdit::TextInCodePage() const {
    return edit().textFits();
}

void TEdit::setText(const std::string& t) {
    edit().setText(t);
}

void TEdit::setPasswordChar(char c) {
    passwordChar_ = c;
    edit().setPasswordChar(c);
}

void TEdit::setMaxLength(int n) {
    maxLength_ = n < 0 ? 0 : n;
    edit().setMaxLength(maxLength_);
}

void TEdit::setReadOnly(bool r) {
    readOnly_ = r;
    edit().setReadOnly(r);
}

void TEdit::textChanged() {
    detail::guarded(this, [&] {
        if (OnChange) OnChange(this);
    });
}

// ---- the list box

// Items of a list box: reads and writes go to the rows of the list.
class ListStrings : public TStrings {
  public:
    explicit ListStrings(TCustomListBox* box) : box_(box) {}

    void Insert(int Index, const std::string& S) override {
        if (Index < 0 || Index > GetCount()) throw EListError(Index);
        auto at = static_cast<std::ptrdiff_t>(Index);
        box_->rows_.insert(box_->rows_.begin() + at, ListRow{S, 0, kPlainRow, {}});
        box_->selected_.insert(box_->selected_.begin() + at, 0);
        box_->list().insertRow(Index, box_->rows_[static_cast<std::size_t>(Index)]);
    }
    void Delete(int Index) override {
        if (Index < 0 || Index >= GetCount()) return;
        auto at = static_cast<std::size_t>(Index);
        // A list box loses a removed row's selection; the others keep theirs.
        if (box_->selected_[at]) --box_->selectedCount_;
        box_->rows_.erase(box_->rows_.begin() + static_cast<std::ptrdiff_t>(at));
        box_->selected_.erase(box_->selected_.begin() + static_cast<std::ptrdiff_t>(at));
        box_->list().removeRow(Index);
    }
    void Clear() override { box_->setRows({}); }

  protected:
    int GetCount() const override { return box_->rowCount(); }
    std::string Get(int Index) const override {
        if (Index < 0 || Index >= GetCount()) throw EListError(Index);
        return box_->rows_[static_cast<std::size_t>(Index)].text;
    }
    void Put(int Index, const std::string& S) override {
        if (Index < 0 || Index >= GetCount()) throw EListError(Index);
        box_->rows_[static_cast<std::size_t>(Index)].text = S;
        box_->list().setRowText(Index, S);
    }

  private:
    TCustomListBox* box_;
};

TCustomListBox::TCustomListBox(TComponent* AOwner)
    : TWinControl(AOwner, make<ws::createListBox>), Items(new ListStrings(this)) {
    applySelectionMode();
    setItemHeight(0);
}

TCustomListBox::~TCustomListBox() {
    Backend()->detach();
    delete Items;
}

ws::ListBox& TCustomListBox::list() const {
    return static_cast<ws::ListBox&>(*Backend());
}

void TCustomListBox::mark(int row, bool on) {
    if (row < 0 || row >= rowCount()) return;
    char& s = selected_[static_cast<std::size_t>(row)];
    if (s == static_cast<char>(on)) return;
    s = static_cast<char>(on);
    selectedCount_ += on ? 1 : -1;
}

const ListRow& TCustomListBox::row(int i) const {
    return rows_[static_cast<std::size_t>(i)];
}

int TCustomListBox::rowCount() const {
    return static_cast<int>(rows_.size());
}

void TCustomListBox::setRows(std::vector<ListRow> rows) {
    rows_ = std::move(rows);
    selected_.assign(rows_.size(), 0);
    selectedCount_ = 0;
    list().setRows(rows_);
}

void TCustomListBox::useFolderIcons() {
    list().showFolderIcons();
}

void TCustomListBox::applySelectionMode() {
    list().setSelectionMode(!multiSelect_     ? ws::SelectionMode::Single
                            : extendedSelect_ ? ws::SelectionMode::Extended
                                              : ws::SelectionMode::Toggle);
}

void TCustomListBox::setMultiSelect(bool m) {
    if (m == multiSelect_) return;
    ClearSelection();
    multiSelect_ = m;
    applySelectionMode();
}

void TCustomListBox::setExtendedSelect(bool e) {
    extendedSelect_ = e;
    applySelectionMode();
}

int TCustomListBox::getItemHeight() const {
    return itemHeight_ > 0 ? itemHeight_ : scale().toDesigned(list().rowHeight());
}

void TCustomListBox::setItemHeight(int h) {
    itemHeight_ = h < 0 ? 0 : h;
    list().setRowHeight(scale().toShown(itemHeight_));
}

void TCustomListBox::fontChanged() {
    TWinControl::fontChanged();
    // The font's row height follows the font, and a set one the scale.
    list().setRowHeight(scale().toShown(itemHeight_));
}

int TCustomListBox::getItemIndex() const {
    if (multiSelect_) return list().caret();
    auto it = std::find(selected_.begin(), selected_.end(), 1);
    return it == selected_.end() ? -1 : static_cast<int>(it - selected_.begin());
}

void TCustomListBox::setItemIndex(int i) {
    bool valid = i >= 0 && i < rowCount();
    if (!multiSelect_) {
        selected_.assign(selected_.size(), 0);
        selectedCount_ = 0;
        mark(valid ? i : -1, true);
    }
    list().setCaret(valid ? i : -1, !multiSelect_);
}

bool TCustomListBox::getSelected(int i) const {
    if (i < 0 || i >= rowCount()) throw EListError(i);
    return selected_[static_cast<std::size_t>(i)] != 0;
}

void TCustomListBox::setSelected(int i, bool s) {
    if (i < 0 || i >= rowCount()) throw EListError(i);
    if ((selected_[static_cast<std::size_t>(i)] != 0) == s) return;
    if (!multiSelect_) {
        setItemIndex(s ? i : -1);
        return;
    }
    mark(i, s);
    list().setSelected(i, s);
}

int TCustomListBox::getSelCount() const {
    return multiSelect_ ? selectedCount_ : -1;
}

void TCustomListBox::Clear() {
    setRows({});
}

void TCustomListBox::ClearSelection() {
    selected_.assign(selected_.size(), 0);
    selectedCount_ = 0;
    list().setAllSelected(false);
}

void TCustomListBox::SelectAll() {
    if (!multiSelect_) return;
    selected_.assign(selected_.size(), 1);
    selectedCount_ = rowCount();
    list().setAllSelected(true);
}

void TCustomListBox::rowsSelected(int first, int last, bool on) {
    for (int r = first; r <= last; ++r) mark(r, on);
}

void TCustomListBox::listClicked() {
    detail::guarded(this, [&] { Click(); });
}

void TCustomListBox::listDoubleClicked() {
    detail::guarded(this, [&] { DblClick(); });
}

void TCustomListBox::Click() {
    if (OnClick) OnClick(this);
}

void TCustomListBox::DblClick() {
    if (OnDblClick) OnDblClick(this);
}

}  // namespace vcl
