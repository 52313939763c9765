#include "forms.h"

#include <QCloseEvent>
#include <QDialog>
#include <QEventLoop>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenuBar>
#include <QPointer>
#include <QResizeEvent>
#include <QScreen>
#include <algorithm>

#include "graphics.h"
#include "menus.h"
#include "prompter.h"
#include "qt_glue.h"
#include "stdctrls.h"
#include "win.h"

namespace vcl {

TApplication* Application = new TApplication(nullptr);

// The form's window. Closing, Esc and the end of a modal show are the form's decisions, never
// the dialog's own.
class FormWindow : public QDialog {
  public:
    TForm* form = nullptr;

    void done(int) override {}
    void accept() override {}
    void reject() override {}

  protected:
    void keyPressEvent(QKeyEvent* e) override {
        TButton* b = nullptr;
        switch (e->key()) {
            case Qt::Key_Escape:
                if (form) b = form->findButton([](TButton* x) { return x->Cancel.get(); });
                break;
            case Qt::Key_Return:
            case Qt::Key_Enter:
                // The focused button, else the default button, as in a VCL form.
                if (form) {
                    QWidget* focus = QApplication::focusWidget();
                    b = form->findButton([&](TButton* x) { return x->QtWidget() == focus; });
                    if (!b) b = form->findButton([](TButton* x) { return x->Default.get(); });
                }
                break;
            default:
                QDialog::keyPressEvent(e);
                return;
        }
        e->accept();
        if (b) detail::guarded(b, [&] { b->Click(); });
    }
    void closeEvent(QCloseEvent* e) override {
        e->ignore();
        if (form) detail::guarded(form, [&] { form->closeRequested(); });
    }
    void resizeEvent(QResizeEvent* e) override {
        QDialog::resizeEvent(e);
        if (form) form->windowResized(e->size().width(), e->size().height());
    }
};

struct TForm::Window {
    QPointer<FormWindow> window;
    QPointer<QWidget> client;
    bool resizing = false;
};

namespace {
constexpr int kMenuBarHeight = 19;

bool sizeable(TFormBorderStyle s) {
    return s == bsSizeable || s == bsSizeToolWin;
}
}  // namespace

TForm::TForm(TComponent* AOwner)
    : TWinControl(AOwner, detail::newWidget<FormWindow>(), false, false),
      window_(std::make_unique<Window>()),
      icon_(std::make_unique<TIcon>()) {
    icon_->OnChange = [this](TObject*) { applyIcon(); };
    auto* fw = static_cast<FormWindow*>(QtWidget());
    fw->form = this;
    window_->window = fw;
    window_->client = new QWidget(fw);
    applyWindowFlags();
    // The VCL's new form: 320 by 240.
    clientWidth_ = 320 - frameWidth();
    clientHeight_ = 240 - frameHeight();
    applyClientSize();
    TWinControl::fontChanged();
}

TForm::~TForm() {
    if (window_->window) {
        window_->window->hide();
        window_->window->form = nullptr;
    }
    if (menu_) {
        menu_->form_ = nullptr;
        menu_ = nullptr;
    }
    if (Application && Application->mainForm_ == this) Application->mainForm_ = nullptr;
    if (auto* app = dynamic_cast<TApplication*>(Owner.get()); app && app->mainForm_ == this)
        app->mainForm_ = nullptr;
}

QWidget* TForm::clientWidget() const {
    return window_->client.data();
}

void TForm::setParent(TWinControl* p) {
    if (p)
        throw EInvalidOperation("A form is a window of its own and cannot be placed on a control");
}

void TForm::setCaption(const std::string& c) {
    caption_ = c;
    if (window_->window) window_->window->setWindowTitle(detail::qs(c));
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

void TForm::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
    left_ = ALeft;
    top_ = ATop;
    clientWidth_ = std::max(0, AWidth - frameWidth());
    clientHeight_ = std::max(0, AHeight - frameHeight());
    applyGeometry();
}

void TForm::applyGeometry() {
    if (window_->window) window_->window->move(left_, top_);
    applyClientSize();
}

void TForm::applyWindowFlags() {
    FormWindow* fw = window_->window;
    if (!fw) return;
    Qt::WindowFlags f;
    switch (borderStyle_) {
        case bsDialog:
            f = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                Qt::WindowCloseButtonHint;
            break;
        case bsSingle:
            f = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint;
            break;
        case bsSizeable:
            f = Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint;
            break;
        case bsToolWindow:
        case bsSizeToolWin:
            f = Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                Qt::WindowCloseButtonHint;
            break;
        case bsNone:
            f = Qt::Window | Qt::FramelessWindowHint;
            break;
    }
    // A form owned by another stays above it.
    QWidget* transient = nullptr;
    if (auto* ownerForm = dynamic_cast<TForm*>(Owner.get())) transient = ownerForm->QtWidget();
    bool shown = fw->isVisible();
    fw->setParent(transient, f);
    applyGeometry();
    if (shown) fw->show();
}

void TForm::setBorderStyle(TFormBorderStyle s) {
    borderStyle_ = s;
    applyWindowFlags();
}

void TForm::applyClientSize() {
    FormWindow* fw = window_->window;
    QWidget* client = window_->client;
    if (!fw || !client) return;
    QMenuBar* bar = menu_ ? menu_->QtMenuBar() : nullptr;
    int barHeight = bar ? bar->sizeHint().height() : 0;
    if (bar) bar->setGeometry(0, 0, clientWidth_, barHeight);
    client->setGeometry(0, barHeight, clientWidth_, clientHeight_);
    QSize size(clientWidth_, clientHeight_ + barHeight);
    window_->resizing = true;
    if (sizeable(borderStyle_)) {
        fw->setMinimumSize(0, 0);
        fw->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        fw->resize(size);
    } else {
        fw->setFixedSize(size);
    }
    window_->resizing = false;
}

void TForm::windowResized(int w, int h) {
    // Only the user resizes a window with a sizing border; the others keep the form's numbers.
    if (window_->resizing || !sizeable(borderStyle_)) return;
    QMenuBar* bar = menu_ ? menu_->QtMenuBar() : nullptr;
    int barHeight = bar ? bar->sizeHint().height() : 0;
    int cw = std::max(0, w), ch = std::max(0, h - barHeight);
    if (cw == clientWidth_ && ch == clientHeight_) return;
    clientWidth_ = cw;
    clientHeight_ = ch;
    if (bar) bar->setGeometry(0, 0, cw, barHeight);
    if (window_->client) window_->client->setGeometry(0, barHeight, cw, ch);
}

void TForm::setMenu(TMainMenu* m) {
    if (m == menu_) return;
    if (menu_) menu_->setForm(nullptr);
    menu_ = m;
    if (m) m->setForm(this);
    applyClientSize();
}

void TForm::menuBarChanged() {
    applyClientSize();
}

void TForm::setIcon(TIcon* i) {
    icon_->Assign(i);
}

void TForm::applyIcon() {
    FormWindow* fw = window_->window;
    if (!fw) return;
    const TIcon* shown = icon_.get();
    if (shown->Empty && Application) shown = Application->Icon;
    fw->setWindowIcon(detail::toQIcon(*shown));
}

void TForm::setActiveControl(TWinControl* c) {
    activeControl_ = c;
    if (c && window_->window && window_->window->isVisible() && c->CanFocus())
        if (QWidget* w = c->QtWidget()) w->setFocus(Qt::OtherFocusReason);
}

void TForm::focusMovedTo(TWinControl* c) {
    if (c == focused_ || c == this) return;
    TWinControl* old = focused_;
    focused_ = c;
    activeControl_ = c;
    if (old) old->DoExit();
    if (focused_ == c) c->DoEnter();
}

void TForm::setModalResult(TModalResult r) {
    modalResult_ = r;
    // The loop ends when the event being handled is done, as the VCL's checks after each message.
    if (modalLoop_ && r != mrNone) modalLoop_->exit(0);
}

void TForm::AfterConstruction() {
    if (created_) return;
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
// The first control in Tab order that can take the focus, looking into containers.
TWinControl* firstFocusable(const std::vector<TWinControl*>& list) {
    for (TWinControl* c : list) {
        if (!c->CanFocus()) continue;
        if (c->TabStop && c->QtWidget() && c->QtWidget()->focusPolicy() != Qt::NoFocus) return c;
    }
    return nullptr;
}
}  // namespace

void TForm::prepareShow() {
    if (!created_) AfterConstruction();
    applyIcon();
    FormWindow* fw = window_->window;
    QScreen* screen = fw->screen() ? fw->screen() : QGuiApplication::primaryScreen();
    QRect area = screen ? screen->geometry() : QRect(0, 0, 0, 0);
    auto centreOn = [&](QRect r) {
        left_ = r.x() + (r.width() - getWidth()) / 2;
        top_ = r.y() + (r.height() - getHeight()) / 2;
    };
    switch (position_) {
        case poScreenCenter:
        case poDesktopCenter:
            centreOn(area);
            break;
        case poMainFormCenter:
        case poOwnerFormCenter: {
            TForm* over = position_ == poMainFormCenter ? Application->MainForm.get()
                                                        : dynamic_cast<TForm*>(Owner.get());
            if (over && over != this)
                centreOn(QRect(over->Left, over->Top, over->Width, over->Height));
            else
                centreOn(area);
            break;
        }
        default:
            break;
    }
    fw->move(left_, top_);
    TWinControl* target = activeControl_ && activeControl_->CanFocus() ? activeControl_ : nullptr;
    if (!target) target = firstFocusable(tabList_);
    if (target && target->QtWidget()) target->QtWidget()->setFocus(Qt::OtherFocusReason);
}

void TForm::setVisible(bool v) {
    FormWindow* fw = window_->window;
    if (v) {
        prepareShow();
        TControl::setVisible(true);
        fw->show();
        fw->raise();
        fw->activateWindow();
    } else {
        TControl::setVisible(false);
        fw->hide();
    }
}

int TForm::ShowModal() {
    FormWindow* fw = window_->window;
    if (modalLoop_ || fw->isVisible())
        throw EInvalidOperation("Cannot make a visible window modal");
    modalResult_ = mrNone;
    fw->setWindowModality(Qt::ApplicationModal);
    setVisible(true);
    QEventLoop loop;
    modalLoop_ = &loop;
    Application->pushLoop(&loop);
    for (;;) {
        if (Application->Terminated) {
            modalResult_ = mrCancel;
            break;
        }
        if (modalResult_ != mrNone) break;
        loop.exec();
    }
    Application->popLoop();
    modalLoop_ = nullptr;
    setVisible(false);
    fw->setWindowModality(Qt::NonModal);
    return modalResult_;
}

void TForm::Close() {
    if (Application->MainForm == this) {
        Application->Terminate();
    } else if (modalLoop_) {
        ModalResult = mrCancel;
    } else {
        setVisible(false);
    }
}

void TForm::closeRequested() {
    Close();
}

TButton* TForm::findButton(const std::function<bool(TButton*)>& match) const {
    // Depth first over the controls on the form, in the order they were placed; only buttons
    // that could be clicked.
    std::vector<const TWinControl*> todo{this};
    while (!todo.empty()) {
        const TWinControl* w = todo.back();
        todo.pop_back();
        for (TControl* c : w->controls_) {
            auto* b = dynamic_cast<TButton*>(c);
            if (b && b->CanFocus() && match(b)) return b;
        }
        for (auto it = w->controls_.rbegin(); it != w->controls_.rend(); ++it)
            if (auto* wc = dynamic_cast<TWinControl*>(*it)) todo.push_back(wc);
    }
    return nullptr;
}

TApplication::TApplication(TComponent* AOwner)
    : TComponent(AOwner), icon_(std::make_unique<TIcon>()) {
    icon_->OnChange = [](TObject*) {
        if (Application && QCoreApplication::instance())
            detail::qtApp().setWindowIcon(detail::toQIcon(*Application->icon_));
    };
}

TIcon* TApplication::getIcon() const {
    // Looked up on first use: the program's resources are all there only once it runs.
    if (!mainIconLooked_) {
        mainIconLooked_ = true;
        if (HasResource("MAINICON")) icon_->LoadFromResourceName("MAINICON");
    }
    return icon_.get();
}

void TApplication::setIcon(TIcon* i) {
    mainIconLooked_ = true;
    icon_->Assign(i);
}

TApplication::~TApplication() {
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
    detail::qtApp();
}

void TApplication::Run() {
    if (!mainForm_) return;
    detail::qtApp();
    if (ShowMainForm) detail::guarded(mainForm_, [&] { mainForm_->Show(); });
    QEventLoop loop;
    pushLoop(&loop);
    if (!terminated_) loop.exec();
    popLoop();
    if (mainForm_) detail::guarded(mainForm_, [&] { mainForm_->Hide(); });
}

void TApplication::Terminate() {
    terminated_ = true;
    for (QEventLoop* loop : loops_) loop->exit(0);
}

void TApplication::ProcessMessages() {
    detail::qtApp().processEvents();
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

}  // namespace vcl
