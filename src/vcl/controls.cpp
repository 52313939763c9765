#include "controls.h"

#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <algorithm>

#include "forms.h"
#include "qt_glue.h"
#include "sysutils.h"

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

void TFont::Assign(const TFont& other) {
    name_ = other.name_;
    height_ = other.height_;
    style_ = other.style_;
    changed();
}

// Reports a windowed control's focus to its form; lives in the control's widget, and the
// control removes it before it goes itself.
struct TWinControl::FocusWatcher : public QObject {
    FocusWatcher(TWinControl* control, QObject* parent) : QObject(parent), control_(control) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::FocusIn && watched == parent()) control_->focusGained();
        return false;
    }
    TWinControl* control_;
};

void TWinControl::focusGained() {
    if (TForm* form = GetParentForm(this)) detail::guarded(this, [&] { form->focusMovedTo(this); });
}

struct TControl::WidgetSlot {
    QPointer<QWidget> widget;
    QPointer<QObject> watcher;
};

TControl::TControl(TComponent* AOwner, QWidget* widget, bool parentToOwner)
    : TComponent(AOwner), Font(new TFont), font_(Font), widget_(std::make_unique<WidgetSlot>()) {
    widget_->widget = widget;
    Font->OnChange = [this] {
        if (!inheriting_) parentFont_ = false;
        fontChanged();
    };
    TControl::fontChanged();
    if (auto* owner = dynamic_cast<TWinControl*>(AOwner); owner && parentToOwner) setParent(owner);
}

TControl::~TControl() {
    DestroyComponents();
    if (parent_) parent_->removeChild(this);
    parent_ = nullptr;
    delete widget_->watcher.data();
    delete widget_->widget.data();
}

QWidget* TControl::QtWidget() const {
    return widget_->widget.data();
}

void TControl::nameChanged() {
    if (QWidget* w = QtWidget()) w->setObjectName(detail::qs(Name));
}

void TControl::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
    left_ = ALeft;
    top_ = ATop;
    width_ = std::max(0, AWidth);
    height_ = std::max(0, AHeight);
    applyGeometry();
}

void TControl::applyGeometry() {
    if (QWidget* w = QtWidget()) w->setGeometry(left_, top_, width_, height_);
}

void TControl::setVisible(bool v) {
    visible_ = v;
    if (QWidget* w = QtWidget(); w && parent_) w->setVisible(v);
}

void TControl::setEnabled(bool v) {
    enabled_ = v;
    if (QWidget* w = QtWidget()) w->setEnabled(v);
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

void TControl::applyHint() {
    QWidget* w = QtWidget();
    if (!w) return;
    // The VCL shows the part before a '|' as the tooltip, the rest goes to the status line.
    std::string shortHint = hint_.substr(0, hint_.find('|'));
    w->setToolTip(getShowHint() ? detail::qs(shortHint) : QString());
}

void TControl::setParentFont(bool v) {
    parentFont_ = v;
    if (v) inheritFromParent();
}

void TControl::inheritFromParent() {
    if (!parent_) return;
    inheriting_ = true;
    Font->Assign(*parent_->Font);
    inheriting_ = false;
}

void TControl::fontChanged() {
    if (QWidget* w = QtWidget()) w->setFont(detail::toQFont(*Font));
}

void TControl::setParent(TWinControl* p) {
    if (p == parent_) return;
    for (TControl* up = p; up; up = up->parent_)
        if (up == this) throw EInvalidOperation("A control cannot be its own parent");
    if (parent_) parent_->removeChild(this);
    parent_ = p;
    QWidget* w = QtWidget();
    if (p) {
        if (w) w->setParent(p->clientWidget());
        p->addChild(this);
    } else if (w) {
        w->setParent(nullptr);
    }
    applyGeometry();
    if (w) w->setVisible(visible_ && p);
    if (parentFont_) inheritFromParent();
    applyHint();
    if (auto* wc = dynamic_cast<TWinControl*>(this)) wc->childHintsChanged();
}

TWinControl::TWinControl(TComponent* AOwner, QWidget* widget, bool takesFocus, bool parentToOwner)
    : TControl(AOwner, widget) {
    naturalFocusPolicy_ =
        takesFocus ? static_cast<int>(widget->focusPolicy()) : static_cast<int>(Qt::NoFocus);
    if (!takesFocus) widget->setFocusPolicy(Qt::NoFocus);
    auto* watcher = new FocusWatcher(this, widget);
    widget->installEventFilter(watcher);
    widget_->watcher = watcher;
    // A control made on a form is on that form, as if its Parent had been set.
    if (auto* owner = dynamic_cast<TWinControl*>(AOwner); owner && parentToOwner) setParent(owner);
}

TWinControl::~TWinControl() {
    delete widget_->watcher.data();
    DestroyComponents();
    // Controls placed here but owned elsewhere go with their parent, as in the VCL.
    while (!controls_.empty()) delete controls_.back();
}

QWidget* TWinControl::clientWidget() const {
    return QtWidget();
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
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    std::size_t at = v < 0 ? 0 : std::min(static_cast<std::size_t>(v), list.size());
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), this);
    parent_->applyTabOrder();
}

void TWinControl::applyTabOrder() {
    for (std::size_t i = 1; i < tabList_.size(); ++i) {
        QWidget* a = tabList_[i - 1]->QtWidget();
        QWidget* b = tabList_[i]->QtWidget();
        if (a && b) QWidget::setTabOrder(a, b);
    }
}

void TWinControl::setTabStop(bool v) {
    tabStop_ = v;
    QWidget* w = QtWidget();
    if (!w) return;
    if (v)
        w->setFocusPolicy(static_cast<Qt::FocusPolicy>(naturalFocusPolicy_));
    else if (naturalFocusPolicy_ != Qt::NoFocus)
        w->setFocusPolicy(Qt::ClickFocus);  // still takes a click, as a VCL control does
}

void TWinControl::childHintsChanged() {
    for (TControl* c : controls_) {
        if (!c->parentShowHint_) continue;
        c->applyHint();
        if (auto* wc = dynamic_cast<TWinControl*>(c)) wc->childHintsChanged();
    }
}

void TWinControl::fontChanged() {
    TControl::fontChanged();
    for (TControl* c : controls_)
        if (c->parentFont_) c->inheritFromParent();
}

void TWinControl::SetFocus() {
    TForm* form = GetParentForm(this);
    if (form && form != this) {
        form->ActiveControl = this;
        return;
    }
    if (QWidget* w = QtWidget()) w->setFocus(Qt::OtherFocusReason);
}

bool TWinControl::Focused() const {
    QWidget* w = QtWidget();
    return w && w->hasFocus();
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

TForm* GetParentForm(TControl* Control) {
    if (!Control) return nullptr;
    TControl* top = Control;
    while (TWinControl* p = top->Parent) top = p;
    return dynamic_cast<TForm*>(top);
}

}  // namespace vcl
