// SPDX-License-Identifier: GPL-3.0-or-later
#include "src/vcl/menus.h"

#include <algorithm>

#include "src/vcl/forms.h"
#include "src/vcl/guard.h"
#include "src/vcl/sysutils.h"
#include "src/vcl/widgetset.h"

namespace vcl {

TShortCut ShortCut(std::uint16_t Key, TShiftState Shift) {
    TShortCut s = static_cast<TShortCut>(Key & 0xFF);
    if (Shift.Contains(ssShift)) s |= scShift;
    if (Shift.Contains(ssCtrl)) s |= scCtrl;
    if (Shift.Contains(ssAlt)) s |= scAlt;
    return s;
}

TMenuItem::TMenuItem(TComponent* AOwner) : TComponent(AOwner) {
    backend_ = ws::createMenuItem(*this);
}

TMenuItem::TMenuItem(TComponent* AOwner, TMainMenu* root) : TComponent(AOwner), root_(root) {}

TMenuItem::~TMenuItem() {
    if (backend_) backend_->detach();
    // Sub-items go with their item, as in the VCL; each leaves its owner's list as it goes.
    while (!items_.empty()) delete items_.back();
    if (parent_) parent_->Remove(this);
}

void TMenuItem::setCaption(const std::string& c) {
    caption_ = c;
    if (backend_) backend_->setCaption(c);
}

void TMenuItem::setShortCut(TShortCut s) {
    shortCut_ = s;
    if (backend_) backend_->setShortCut(s);
}

void TMenuItem::setEnabled(bool e) {
    enabled_ = e;
    if (backend_) backend_->setEnabled(e);
}

void TMenuItem::setVisible(bool v) {
    visible_ = v;
    if (backend_) backend_->setVisible(v);
}

TMenuItem* TMenuItem::getItem(int i) const {
    if (i < 0 || i >= getCount()) throw EListError(i);
    return items_[static_cast<std::size_t>(i)];
}

void TMenuItem::Add(TMenuItem* Item) {
    if (!Item || Item == this || Item->root_)
        throw EInvalidOperation("Menu item cannot be added there");
    if (Item->parent_) Item->parent_->Remove(Item);
    Item->parent_ = this;
    items_.push_back(Item);
    attachChild(Item);
}

void TMenuItem::Remove(TMenuItem* Item) {
    auto it = std::find(items_.begin(), items_.end(), Item);
    if (it == items_.end()) return;
    items_.erase(it);
    Item->parent_ = nullptr;
    detachChild(Item);
}

void TMenuItem::attachChild(TMenuItem* item) {
    if (root_) {
        root_->backend_->add(item->Backend());
        if (root_->form_) root_->form_->menuBarChanged();
        return;
    }
    backend_->add(item->Backend());
}

void TMenuItem::detachChild(TMenuItem* item) {
    if (root_)
        root_->backend_->remove(item->Backend());
    else
        backend_->remove(item->Backend());
}

void TMenuItem::clicked() {
    detail::guarded(this, [&] { Click(); });
}

void TMenuItem::Click() {
    if (OnClick) OnClick(this);
}

TMainMenu::TMainMenu(TComponent* AOwner)
    : TComponent(AOwner), Items(new TMenuItem(nullptr, this)), backend_(ws::createMainMenu()) {}

TMainMenu::~TMainMenu() {
    if (form_) form_->menuTakenAway();
    form_ = nullptr;
    delete Items;
}

void TMainMenu::setForm(TForm* form) {
    // A menu shows on one form at a time.
    if (form_ && form_ != form && form) form_->menuTakenAway();
    form_ = form;
}

}  // namespace vcl
