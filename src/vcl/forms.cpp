// SPDX-License-Identifier: GPL-3.0-or-later
#include "src/vcl/forms.h"

#include <algorithm>
#include <cstdio>

#include "src/vcl/graphics.h"
#include "src/vcl/guard.h"
#include "src/vcl/menus.h"
#include "src/platform/prompter.h"
#include "src/vcl/stdctrls.h"
#include "src/vcl/widgetset.h"
#include "src/platform/windows_calls.h"

namespace vcl {

// Keeps each form's geometry in the pixels it was designed in and converts sizes and places by
// shownScale when they go to the backend window. A form joins Screen's list in its constructor and
// leaves it in its destructor. Showing one goes through setVisible, which lets prepareShow finish
// construction, place the form, fit it to the work area and choose the focus before the window
// appears. ShowModal and Run register their event loops with Application, so Terminate can set one
// flag and quit them all, however deeply nested.
TApplication* Application = new TApplication(nullptr);
TScreen* Screen = new TScreen(nullptr);

// The range is tested while index is still signed; after the cast a negative index would turn into
// a huge one.
TForm* TScreen::getForm(int index) const {
    if (index < 0 || index >= getFormCount()) throw EListError(index);
    return forms_[static_cast<std::size_t>(index)];
}

int TScreen::getPixelsPerInch() const {
    return ws::pixelsPerInch();
}

void TScreen::setCursor(TCursor c) {
    if (c == cursor_) return;
    cursor_ = c;
    ws::setScreenCursor(c);
}

namespace {
bool sizeable(TFormBorderStyle s) {
    return s == bsSizeable || s == bsSizeToolWin;
}

// Called from the constructor's base class initialiser, when the new form's own members do not
// exist yet, so it works from the owner alone. An owner that is not a form, such as the
// application, leaves the window with nothing to stay above.
TControl::BackendMaker formMaker(TComponent* owner) {
    // A form owned by another stays above it.
    ws::Form* above = nullptr;
    if (auto* ownerForm = dynamic_cast<TForm*>(owner))
        above = static_cast<ws::Form*>(ownerForm->Backend());
    return [above](ws::Events& events) -> std::unique_ptr<ws::Control> {
        return ws::createForm(events, above);
    };
}
}  // namespace

TForm::TForm(TComponent* AOwner)
    : TWinControl(AOwner, formMaker(AOwner), false), icon_(std::make_unique<TIcon>()) {
    icon_->OnChange = [this](TObject*) { applyIcon(); };
    // Scaled once, by the density of the screen the form is made on, as a VCL form.
    screenPixelsPerInch_ = ws::pixelsPerInch();
    formBackend().setBorderStyle(borderStyle_, true);
    // The VCL's new form: 320 by 240.
    clientWidth_ = 320 - frameWidth();
    // With the default bsSizeable frame of 8 by 27 and no menu, the client area starts at 312 by
    // 213.
    clientHeight_ = 240 - frameHeight();
    applyClientSize();
    TWinControl::fontChanged();
    if (Screen) Screen->forms_.push_back(this);
}

TForm::~TForm() {
    if (Screen) {
        auto& forms = Screen->forms_;
        forms.erase(std::remove(forms.begin(), forms.end(), this), forms.end());
    }
    formBackend().detach();
    formBackend().setVisible(false);
    // The menu may live longer than the form, so its pointer back to the form is cleared here.
    if (menu_) {
        menu_->form_ = nullptr;
        menu_ = nullptr;
        formBackend().setMenu(nullptr);
    }
    if (Application && Application->mainForm_ == this) Application->mainForm_ = nullptr;
    // The owning application need not be the one Application points to now, so its main form
    // pointer is cleared as well.
    if (auto* app = dynamic_cast<TApplication*>(Owner.get()); app && app->mainForm_ == this)
        app->mainForm_ = nullptr;
}

// The unchecked cast holds because formMaker has the window made by ws::createForm.
ws::Form& TForm::formBackend() const {
    return static_cast<ws::Form&>(*Backend());
}

void TForm::setParent(TWinControl* p) {
    if (p)
        throw EInvalidOperation("A form is a window of its own and cannot be placed on a control");
}

// The factor is screen density over design density: a form designed at 96 and made on a 144 screen
// shows a client width of 312 as 468. Without scaling, the default Scale is returned.
detail::Scale TForm::shownScale() const {
    if (!scaled_ || pixelsPerInch_ <= 0 || screenPixelsPerInch_ <= 0) return {};
    return {screenPixelsPerInch_, pixelsPerInch_};
}

void TForm::setScaled(bool s) {
    if (s == scaled_) return;
    scaled_ = s;
    scaleChanged();
}

void TForm::setPixelsPerInch(int p) {
    if (p <= 0) throw EInvalidOperation("A form's pixels per inch must be more than 0");
    if (p == pixelsPerInch_) return;
    pixelsPerInch_ = p;
    scaleChanged();
}

// The scroll range is kept in designed pixels too, so it has to be sent again under the new scale
// along with the rest.
void TForm::scaleChanged() {
    rescale();
    const detail::Scale s = shownScale();
    formBackend().setScrollRange(s.toShown(scrollWidth_), s.toShown(scrollHeight_));
}

void TForm::setCaption(const std::string& c) {
    caption_ = c;
    formBackend().setCaption(c);
}

int TForm::frameWidth() const {
    switch (borderStyle_) {
        case bsNone:
            return 0;
        case bsSingle:
        case bsDialog:
        case bsToolWindow:
            return 6;
        case bsSizeable:
        case bsSizeToolWin:
            return 8;
    }
    return 0;
}

// Only the client height is stored, so adding a menu to a bsSizeable form leaves the client area
// alone and makes Height read 19 more (27 + 19 = 46 above the client height).
int TForm::frameHeight() const {
    int h = 0;
    switch (borderStyle_) {
        case bsNone:
            h = 0;
            break;
        case bsSingle:
        case bsDialog:
            h = 25;
            break;
        case bsSizeable:
            h = 27;
            break;
        case bsToolWindow:
            h = 21;
            break;
        case bsSizeToolWin:
            h = 23;
            break;
    }
    constexpr int kMenuBarHeight = 19;
    return menu_ ? h + kMenuBarHeight : h;
}

int TForm::getWidth() const {
    return clientWidth_ + frameWidth();
}
int TForm::getHeight() const {
    return clientHeight_ + frameHeight();
}

void TForm::setClientWidth(int v) {
    clientWidth_ = std::max(0, v);
    applyClientSize();
}

void TForm::setClientHeight(int v) {
    clientHeight_ = std::max(0, v);
    applyClientSize();
}

// The outer size is turned into a client size that stops at 0. A Width of 5 on a bsSizeable form
// gives a client width of 0, and Width then reads back as 8, the frame alone.
void TForm::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
    left_ = ALeft;
    top_ = ATop;
    clientWidth_ = std::max(0, AWidth - frameWidth());
    clientHeight_ = std::max(0, AHeight - frameHeight());
    applyGeometry();
}

void TForm::applyGeometry() {
    const detail::Scale s = shownScale();
    formBackend().move(s.toShown(left_), s.toShown(top_));
    applyClientSize();
}

void TForm::setBorderStyle(TFormBorderStyle s) {
    borderStyle_ = s;
    formBackend().setBorderStyle(s, borderIcons_.Contains(biSystemMenu));
}

void TForm::setBorderIcons(TBorderIcons icons) {
    borderIcons_ = icons;
    formBackend().setBorderStyle(borderStyle_, borderIcons_.Contains(biSystemMenu));
}

void TForm::applyClientSize() {
    const detail::Scale s = shownScale();
    formBackend().setClientSize(s.toShown(clientWidth_), s.toShown(clientHeight_),
                                sizeable(borderStyle_));
}

void TForm::clientResized(int w, int h) {
    // Only the user resizes a window with a sizing border; the others keep the form's numbers.
    if (!sizeable(borderStyle_)) return;
    // The size arrives in shown pixels and is stored in designed ones: on a 144 screen, 600 shown
    // is stored as 400. It is not sent back to the backend, which already has it.
    const detail::Scale s = shownScale();
    clientWidth_ = std::max(0, s.toDesigned(w));
    clientHeight_ = std::max(0, s.toDesigned(h));
}

void TForm::setMenu(TMainMenu* m) {
    if (m == menu_) return;
    if (menu_) menu_->setForm(nullptr);
    menu_ = m;
    if (m) m->setForm(this);
    formBackend().setMenu(m ? m->Backend() : nullptr);
    applyClientSize();
}

void TForm::menuBarChanged() {
    if (menu_) formBackend().setMenu(menu_->Backend());
    applyClientSize();
}

// Only the form's side is undone here; unlike setMenu, it makes no call back into the menu.
void TForm::menuTakenAway() {
    menu_ = nullptr;
    formBackend().setMenu(nullptr);
    applyClientSize();
}

void TForm::setIcon(TIcon* i) {
    icon_->Assign(i);
}

void TForm::applyIcon() {
    const TIcon* shown = icon_.get();
    if (shown->Empty && Application) shown = Application->Icon;
    formBackend().setIcon(shown->data());
}

// Before the form is shown the control is only remembered, and prepareShow gives it the focus.
void TForm::setActiveControl(TWinControl* c) {
    activeControl_ = c;
    if (c && formBackend().shown() && c->CanFocus()) c->winBackend().setFocus();
}

void TForm::focusMovedTo(TWinControl* c) {
    if (c == focused_ || c == this) return;
    TWinControl* old = focused_;
    focused_ = c;
    activeControl_ = c;
    if (old) old->DoExit();
    // The old control's exit handler may have moved the focus on again, which runs this method
    // nested and changes focused_. The enter event is then no longer due to c.
    if (focused_ == c) c->DoEnter();
}

void TForm::setModalResult(TModalResult r) {
    // Under BeginModal there is no loop to quit; the result is just stored for the caller to look
    // at.
    modalResult_ = r;
    // The loop ends when the event being handled is done, as the VCL's checks after each message.
    if (modalLoop_ && r != mrNone) modalLoop_->quit();
}

void TForm::AfterConstruction() {
    if (created_) return;
    // Set before OnCreate runs, so a handler that shows the form does not start OnCreate a second
    // time through prepareShow.
    created_ = true;
    if (OnCreate) {
        try {
            OnCreate(this);
        } catch (...) {
            Application->HandleException(this);
        }
    }
}

namespace {
// The first control in Tab order that can take the focus from the keyboard.
TWinControl* firstFocusable(const std::vector<TWinControl*>& list) {
    for (TWinControl* c : list)
        if (c->CanFocus() && c->TabStop && static_cast<ws::WinControl*>(c->Backend())->focusable())
            return c;
    return nullptr;
}
}  // namespace

void TForm::prepareShow() {
    // Comes first because OnCreate may still change the size, position or active control used
    // below.
    if (!created_) AfterConstruction();
    applyIcon();
    const detail::Scale s = shownScale();
    // left_ and top_ are in designed pixels, so the screen area is converted before any centring.
    // In an area 1920 wide starting at 0, a form 320 wide gets left_ 800.
    ws::Rect area = s.toDesignedInside(formBackend().screenArea());
    auto centreOn = [&](ws::Rect r) {
        left_ = r.left + (r.width - getWidth()) / 2;
        top_ = r.top + (r.height - getHeight()) / 2;
    };
    switch (position_) {
        case poScreenCenter:
        case poDesktopCenter:
            centreOn(area);
            break;
        case poMainFormCenter:
        case poOwnerFormCenter: {
            // Either pointer can be null: there may be no main form yet, or the owner may not be a
            // form. The form is then centred on the screen.
            TForm* over = position_ == poMainFormCenter ? Application->MainForm.get()
                                                        : dynamic_cast<TForm*>(Owner.get());
            if (over && over != this)  // in this form's numbers, which may scale otherwise
                centreOn(s.toDesignedInside(over->shownScale().toShownRect(
                    ws::Rect{over->Left, over->Top, over->Width, over->Height})));
            else
                centreOn(area);
            break;
        }
        default:
            break;
    }
    // Runs after centring, since a form centred over another near the screen's edge may stick out
    // and has to be moved in.
    fitOnScreen();
    formBackend().move(s.toShown(left_), s.toShown(top_));
    TWinControl* target = activeControl_ && activeControl_->CanFocus() ? activeControl_ : nullptr;
    if (!target) target = firstFocusable(tabList_);
    if (target) target->winBackend().setFocus();
}

void TForm::fitOnScreen() {
    const detail::Scale s = shownScale();
    const ws::Rect work = s.toDesignedInside(formBackend().workArea());
    // Without a usable work area the form keeps its size and place.
    if (work.width <= 0 || work.height <= 0) return;
    // Shown again, a form that was made smaller for a smaller screen gets its designed size back
    // where that fits now.
    if (scrollWidth_ > 0) {
        clientWidth_ = std::max(clientWidth_, scrollWidth_);
        clientHeight_ = std::max(clientHeight_, scrollHeight_);
    }
    const int designedWidth = clientWidth_, designedHeight = clientHeight_;
    // For example, a client width of 1000 on a work area 800 wide with a frame of 8 becomes 792,
    // and scrollWidth_ keeps the 1000.
    clientWidth_ = std::min(clientWidth_, std::max(0, work.width - frameWidth()));
    clientHeight_ = std::min(clientHeight_, std::max(0, work.height - frameHeight()));
    const bool shrunk = clientWidth_ < designedWidth || clientHeight_ < designedHeight;
    // Both ranges are set even when only one side shrank, so the pair describes the whole designed
    // area. A scrollWidth_ of 0 tells the next showing that there is nothing to restore.
    scrollWidth_ = shrunk ? designedWidth : 0;
    scrollHeight_ = shrunk ? designedHeight : 0;
    applyClientSize();
    formBackend().setScrollRange(s.toShown(scrollWidth_), s.toShown(scrollHeight_));

    // Uses the width just reduced. With a work area from 0 to 800, a form 320 wide at 700 moves to
    // 480. The left and top limits are applied last, so they win if both cannot be met.
    left_ = std::max(work.left, std::min(left_, work.left + work.width - getWidth()));
    top_ = std::max(work.top, std::min(top_, work.top + work.height - getHeight()));
}

void TForm::setVisible(bool v) {
    // Done before the window appears, so it comes up at its final place and size.
    if (v) prepareShow();
    TControl::setVisible(v);
    formBackend().setVisible(v);
}

int TForm::ShowModal() {
    if (modalLoop_ || formBackend().shown())
        throw EInvalidOperation("Cannot make a visible window modal");
    // Cleared before showing, because a first showing can run OnCreate; a result set there is kept
    // and ends the wait before the loop runs.
    modalResult_ = mrNone;
    formBackend().setModal(true);
    setVisible(true);
    std::unique_ptr<ws::EventLoop> loop = ws::createEventLoop();
    modalLoop_ = loop.get();
    Application->pushLoop(loop.get());
    for (;;) {
        // Tested before each run, so after Terminate no loop starts, and mrCancel replaces any
        // result already set.
        if (Application->Terminated) {
            modalResult_ = mrCancel;
            break;
        }
        if (modalResult_ != mrNone) break;
        loop->run();
    }
    // The application holds a bare pointer to the loop, so it is taken off the list before the
    // loop object goes. Loops end in reverse order of starting, which is what popLoop relies on.
    Application->popLoop();
    modalLoop_ = nullptr;
    setVisible(false);
    formBackend().setModal(false);
    return modalResult_;
}

void TForm::BeginModal() {
    if (modalLoop_ || formBackend().shown())
        throw EInvalidOperation("Cannot make a visible window modal");
    modalResult_ = mrNone;
    modalNoLoop_ = true;
    formBackend().setModal(true);
    setVisible(true);
}

// Does nothing unless BeginModal came first, so a second call is harmless. ModalResult is left as
// it was and can still be read afterwards.
void TForm::EndModal() {
    if (!modalNoLoop_) return;
    modalNoLoop_ = false;
    setVisible(false);
    formBackend().setModal(false);
}

void TForm::Close() {
    // Tested before the modal cases: closing the main form ends the application even while that
    // form is shown modally.
    if (Application->MainForm == this) {
        Application->Terminate();
    } else if (modalLoop_ || modalNoLoop_) {
        ModalResult = mrCancel;
    } else {
        setVisible(false);
    }
}

void TForm::closeAsked() {
    // No close box, no closing by the user.
    if (!borderIcons_.Contains(biSystemMenu)) return;
    detail::guarded(this, [&] { Close(); });
}

void TForm::dialogKey(ws::DialogKey key) {
    TButton* b = nullptr;
    if (key == ws::DialogKey::Escape) {
        b = findButton([](TButton* x) { return x->Cancel.get(); });
    } else {
        // The focused button, else the default button, as in a VCL form.
        b = findButton([](TButton* x) { return x->Focused(); });
        if (!b) b = findButton([](TButton* x) { return x->Default.get(); });
    }
    if (b) detail::guarded(b, [&] { b->Click(); });
}

TButton* TForm::findButton(const std::function<bool(TButton*)>& match) const {
    // Depth first over the controls on the form, in the order they were placed; only buttons
    // that could be clicked.
    std::vector<const TWinControl*> todo{this};
    while (!todo.empty()) {
        const TWinControl* w = todo.back();
        todo.pop_back();
        // A container's own buttons are tried before those nested deeper: with a panel holding
        // button A placed first and button B directly on the form, B is found before A.
        for (TControl* c : w->controls_) {
            auto* b = dynamic_cast<TButton*>(c);
            if (b && b->CanFocus() && match(b)) return b;
        }
        // Pushed in reverse, so the container placed first is on top of the stack and searched
        // next.
        for (auto it = w->controls_.rbegin(); it != w->controls_.rend(); ++it)
            if (auto* wc = dynamic_cast<TWinControl*>(*it)) todo.push_back(wc);
    }
    return nullptr;
}

TApplication::TApplication(TComponent* AOwner)
    : TComponent(AOwner), icon_(std::make_unique<TIcon>()) {
    // Goes through the global pointer, which is still null while the first application object is
    // being constructed.
    icon_->OnChange = [](TObject*) {
        if (Application) ws::setApplicationIcon(Application->icon_->data());
    };
}

TIcon* TApplication::getIcon() const {
    // Looked up on first use: the program's resources are all there only once it runs.
    if (!mainIconLooked_) {
        // Set before loading, so the resource is tried only once even if loading it raises an
        // exception.
        mainIconLooked_ = true;
        if (HasResource("MAINICON")) icon_->LoadFromResourceName("MAINICON");
    }
    return icon_.get();
}

void TApplication::setIcon(TIcon* i) {
    // Marks the lookup as done; otherwise the first read of Icon could replace the program's
    // choice with MAINICON.
    mainIconLooked_ = true;
    icon_->Assign(i);
}

TApplication::~TApplication() {
    // Called here because the object is still a TApplication while this body runs: a form
    // destroyed now can find it by dynamic_cast and clear mainForm_.
    DestroyComponents();
    if (Application == this) Application = nullptr;
}

std::string TApplication::getTitle() const {
    return pellix::applicationTitle();
}

void TApplication::setTitle(const std::string& t) {
    pellix::applicationTitle() = t;
}

void TApplication::Initialize() {
    ws::initialize();
}

void TApplication::Run() {
    if (!mainForm_) return;
    ws::initialize();
    if (ShowMainForm) detail::guarded(mainForm_, [&] { mainForm_->Show(); });
    std::unique_ptr<ws::EventLoop> loop = ws::createEventLoop();
    pushLoop(loop.get());
    // A Terminate during start-up or while the main form was being shown came before this loop was
    // registered, so its quit could not reach it; the flag tells instead.
    if (!terminated_) loop->run();
    popLoop();
    // Tested again because the form may have been destroyed while the loop ran, which clears
    // mainForm_.
    if (mainForm_) detail::guarded(mainForm_, [&] { mainForm_->Hide(); });
}

void TApplication::Terminate() {
    // Set before the loops are told to quit, so that each ShowModal finds it when its run returns.
    terminated_ = true;
    for (ws::EventLoop* loop : loops_) loop->quit();
}

void TApplication::ProcessMessages() {
    ws::processMessages();
}

void TApplication::showExceptionText(std::string message) {
    // As the VCL: a message that does not end in a full stop or other punctuation gets one.
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') message += '.';
    pellix::Prompt p;
    p.kind = pellix::PromptKind::Exception;
    p.caption = pellix::applicationTitle();
    p.text = std::move(message);
    p.icon = pellix::PromptIcon::Error;
    p.buttons = {pellix::PromptButton::Ok};
    pellix::prompter().ask(p);
}

void TApplication::ShowException(const Exception* E) {
    showExceptionText(E ? E->Message : std::string());
}

void TApplication::HandleException(TObject*) {
    // Outside a catch block there is no current exception and nothing is shown. Otherwise it is
    // thrown again just to sort it by type, with the VCL's own Exception tried first.
    std::exception_ptr current = std::current_exception();
    if (!current) return;
    try {
        std::rethrow_exception(current);
    } catch (const Exception& e) {
        ShowException(&e);
    } catch (const std::exception& e) {
        showExceptionText(e.what());
    } catch (...) {
        showExceptionText("Unknown exception");
    }
}

int TApplication::MessageBox(const std::string& Text, const std::string& Caption, unsigned Flags) {
    return win::MessageBoxA(nullptr, Text.c_str(), Caption.c_str(), Flags);
}

namespace detail {
void handleException(TObject* sender) {
    if (Application) {
        Application->HandleException(sender);
        return;
    }
    // Only while a test swaps the application object can there be none.
    std::fprintf(stderr,
                 "PellixLock: an exception reached the event loop without an application\n");
}
}  // namespace detail

}  // namespace vcl
