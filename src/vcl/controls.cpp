// SPDX-License-Identifier: GPL-3.0-or-later
#include "src/vcl/controls.h"

#include <algorithm>

#include "src/vcl/forms.h"
#include "src/vcl/guard.h"
#include "src/vcl/sysutils.h"
#include "src/vcl/widgetset.h"

namespace vcl {

void TFont::setName(const std::string& n) {
    name_ = n;
    changed();
}

void TFont::setHeight(int h) {
    height_ = h;
    changed();
}

void TFont::setStyle(TFontStyles s) {
    style_ = s;
    changed();
}

// Copies the fields directly so that OnChange fires once, not three times as it would through the
// setters. OnChange itself is not copied.
void TFont::Assign(const TFont& other) {
    name_ = other.name_;
    height_ = other.height_;
    style_ = other.style_;
    changed();
}

namespace {
ws::Font backendFont(const TFont& f, const detail::Scale& scale) {
    TFontStyles style = f.Style;
    ws::Font out;
    out.name = f.Name;
    out.height = scale.toShown(f.Height.get());
    out.bold = style.Contains(fsBold);
    out.italic = style.Contains(fsItalic);
    out.underline = style.Contains(fsUnderline);
    out.strikeOut = style.Contains(fsStrikeOut);
    return out;
}
}  // namespace

void TWinControl::focusEntered() {
    if (TForm* form = GetParentForm(this)) detail::guarded(this, [&] { form->focusMovedTo(this); });
}

TControl::TControl(TComponent* AOwner, const BackendMaker& make, bool parentToOwner)
    : TComponent(AOwner), Font(new TFont), font_(Font) {
    backend_ = make(*this);
    // Installed after backend_ exists, because fontChanged() writes to it. Assignments made by
    // inheritFromParent() run with inheriting_ set and keep ParentFont; any other font change ends
    // it.
    Font->OnChange = [this] {
        if (!inheriting_) parentFont_ = false;
        fontChanged();
    };
    TControl::fontChanged();
    if (auto* owner = dynamic_cast<TWinControl*>(AOwner); owner && parentToOwner) setParent(owner);
}

// The order matters: the backend is detached first, owned components go while it still exists, and
// the parent drops its pointers to this control before the backend is released.
TControl::~TControl() {
    backend_->detach();
    DestroyComponents();
    if (parent_) parent_->removeChild(this);
    parent_ = nullptr;
    backend_.reset();
}

void TControl::nameChanged() {
    backend_->setName(Name);
}

void TControl::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
    left_ = ALeft;
    top_ = ATop;
    width_ = std::max(0, AWidth);
    height_ = std::max(0, AHeight);
    applyGeometry();
}

void TControl::applyGeometry() {
    backend_->setBounds(scale().toShownRect(ws::Rect{left_, top_, width_, height_}));
}

detail::Scale TControl::scale() const {
    const TControl* top = this;
    while (top->parent_) top = top->parent_;
    if (auto* form = dynamic_cast<const TForm*>(top)) return form->shownScale();
    return {};
}

void TControl::rescale() {
    applyGeometry();
    fontChanged();
}

void TControl::setVisible(bool v) {
    visible_ = v;
    if (parent_) backend_->setVisible(v);
}

void TControl::setEnabled(bool v) {
    enabled_ = v;
    backend_->setEnabled(v);
}

void TControl::setHint(const std::string& h) {
    hint_ = h;
    applyHint();
}

bool TControl::getShowHint() const {
    if (parentShowHint_ && parent_) return parent_->getShowHint();
    return showHint_;
}

void TControl::setShowHint(bool v) {
    showHint_ = v;
    parentShowHint_ = false;
    applyHint();
    if (auto* wc = dynamic_cast<TWinControl*>(this)) wc->childHintsChanged();
}

void TControl::setParentShowHint(bool v) {
    parentShowHint_ = v;
    applyHint();
    if (auto* wc = dynamic_cast<TWinControl*>(this)) wc->childHintsChanged();
}

// A hint "Open|Opens a file" shows "Open"; without a bar, find() returns npos and substr() keeps
// the whole text.
void TControl::applyHint() {
    // The VCL shows the part before a '|' as the tooltip, the rest goes to the status line.
    backend_->setHint(getShowHint() ? hint_.substr(0, hint_.find('|')) : std::string());
}

void TControl::setParentFont(bool v) {
    parentFont_ = v;
    if (v) inheritFromParent();
}

void TControl::inheritFromParent() {
    if (!parent_) return;
    // Assign() fires OnChange, which would clear parentFont_ and end the inheritance if this flag
    // were not set.
    inheriting_ = true;
    Font->Assign(*parent_->Font);
    inheriting_ = false;
}

void TControl::fontChanged() {
    backend_->setFont(backendFont(*Font, scale()));
}

void TControl::setParent(TWinControl* p) {
    if (p == parent_) return;
    // Climbs from p, so it catches both p being this control and p lying inside it. Nothing has
    // changed yet, so a throw leaves the control where it was.
    for (TControl* up = p; up; up = up->parent_)
        if (up == this) throw EInvalidOperation("A control cannot be its own parent");
    // Taken while parent_ still leads to the old form, since scale() climbs that chain.
    const detail::Scale before = scale();
    if (parent_) parent_->removeChild(this);
    parent_ = p;
    backend_->setParent(p ? &p->winBackend() : nullptr);
    if (p) p->addChild(this);
    applyGeometry();
    // A control with no parent is not shown, whatever visible_ says; visible_ itself is kept for
    // the next parent.
    backend_->setVisible(visible_ && p);
    if (parentFont_) inheritFromParent();
    // On a form that scales otherwise, the control and what it holds show at the new scale.
    if (!(scale() == before)) rescale();
    applyHint();
    if (auto* wc = dynamic_cast<TWinControl*>(this)) wc->childHintsChanged();
}

// Leaves parentToOwner off for TControl and places the control here: inside TControl's constructor
// a dynamic_cast to TWinControl would still fail, and addChild() would leave the control out of
// tabList_.
TWinControl::TWinControl(TComponent* AOwner, const BackendMaker& make, bool parentToOwner)
    : TControl(AOwner, make) {
    // A control made on a form is on that form, as if its Parent had been set.
    if (auto* owner = dynamic_cast<TWinControl*>(AOwner); owner && parentToOwner) setParent(owner);
}

TWinControl::~TWinControl() {
    // The focus moves about while the children go; this control hears nothing more of it.
    Backend()->detach();
    // Children must go while controls_ and tabList_ still exist, since ~TControl() calls
    // removeChild() on its parent. That call also shortens controls_, which is what ends the loop
    // below.
    DestroyComponents();
    // Controls placed here but owned elsewhere go with their parent, as in the VCL.
    while (!controls_.empty()) delete controls_.back();
}

ws::WinControl& TWinControl::winBackend() const {
    return static_cast<ws::WinControl&>(*Backend());
}

void TWinControl::addChild(TControl* c) {
    controls_.push_back(c);
    if (auto* wc = dynamic_cast<TWinControl*>(c)) {
        tabList_.push_back(wc);
        applyTabOrder();
    }
}

void TWinControl::removeChild(TControl* c) {
    controls_.erase(std::remove(controls_.begin(), controls_.end(), c), controls_.end());
    tabList_.erase(std::remove(tabList_.begin(), tabList_.end(), c), tabList_.end());
    // Clears the form's pointers to c, which may be in the middle of its destruction. Once a form
    // is down to its TWinControl destructor, GetParentForm() no longer sees a TForm and this is
    // skipped.
    if (TForm* form = GetParentForm(this)) {
        if (form->activeControl_ == c) form->activeControl_ = nullptr;
        if (form->focused_ == c) form->focused_ = nullptr;
    }
}

TControl* TWinControl::getControl(int i) const {
    if (i < 0 || i >= getControlCount()) throw EListError(i);
    return controls_[static_cast<std::size_t>(i)];
}

int TWinControl::getTabOrder() const {
    if (!parent_) return -1;
    auto& list = parent_->tabList_;
    auto it = std::find(list.begin(), list.end(), this);
    return it == list.end() ? -1 : static_cast<int>(it - list.begin());
}

void TWinControl::setTabOrder(int v) {
    if (!parent_) return;
    auto& list = parent_->tabList_;
    // Taken out before the clamp, so v counts places among the others. With A, B, C, setting A to
    // 1 gives B, A, C; 9 puts it last and a negative value first.
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    std::size_t at = v < 0 ? 0 : std::min(static_cast<std::size_t>(v), list.size());
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), this);
    parent_->applyTabOrder();
}

void TWinControl::applyTabOrder() {
    std::vector<ws::WinControl*> order;
    order.reserve(tabList_.size());
    for (TWinControl* c : tabList_) order.push_back(&c->winBackend());
    winBackend().setTabOrder(order);
}

void TWinControl::setTabStop(bool v) {
    tabStop_ = v;
    winBackend().setTabStop(v);
}

void TWinControl::childHintsChanged() {
    for (TControl* c : controls_) {
        // A child with its own ShowHint shields everything below it, so the walk stops there.
        if (!c->parentShowHint_) continue;
        c->applyHint();
        if (auto* wc = dynamic_cast<TWinControl*>(c)) wc->childHintsChanged();
    }
}

// Each inheritFromParent() fires the child's OnChange, which calls its fontChanged(), so the font
// travels down level by level until it meets a control with ParentFont off.
void TWinControl::fontChanged() {
    TControl::fontChanged();
    for (TControl* c : controls_)
        if (c->parentFont_) c->inheritFromParent();
}

void TWinControl::rescale() {
    TControl::rescale();
    for (TControl* c : controls_) c->rescale();
}

void TWinControl::SetFocus() {
    TForm* form = GetParentForm(this);
    // On a form the request goes through ActiveControl; the form itself, or a control on no form,
    // asks its backend directly.
    if (form && form != this) {
        form->ActiveControl = this;
        return;
    }
    winBackend().setFocus();
}

bool TWinControl::Focused() const {
    return winBackend().hasFocus();
}

bool TWinControl::CanFocus() const {
    for (const TControl* c = this; c; c = c->parent_)
        if (!c->visible_ || !c->enabled_) return false;
    return true;
}

void TWinControl::DoEnter() {
    if (OnEnter) OnEnter(this);
}

void TWinControl::DoExit() {
    if (OnExit) OnExit(this);
}

// Climbs to the topmost parent; a form without a parent yields itself, and a chain that ends in
// something other than a form yields nullptr.
TForm* GetParentForm(TControl* Control) {
    if (!Control) return nullptr;
    TControl* top = Control;
    while (TWinControl* p = top->Parent) top = p;
    return dynamic_cast<TForm*>(top);
}

}  // namespace vcl
