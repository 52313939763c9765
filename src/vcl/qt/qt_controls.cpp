// SPDX-License-Identifier: GPL-3.0-or-later
// The Qt backend's plain controls (label, button, edit, progress bar), its message loop, the
// pointer, and text order.

#include <QCursor>
#include <QEvent>
#include <QEventLoop>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <limits>

#include "src/vcl/qt/qt_backend.h"

namespace vcl::qt {

QWidget* widgetOf(const ws::Control* control) {
    auto* holder = dynamic_cast<const WidgetHolder*>(control);
    return holder ? holder->widget() : nullptr;
}

QWidget* clientOf(const ws::Control* control) {
    auto* holder = dynamic_cast<const WidgetHolder*>(control);
    return holder ? holder->client() : nullptr;
}

FocusWatcher::FocusWatcher(QWidget* widget, std::function<void()> onFocus)
    : QObject(widget), onFocus_(std::move(onFocus)) {
    widget->installEventFilter(this);
}

bool FocusWatcher::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusIn && watched == parent()) onFocus_();
    return false;
}

namespace {

// "&File" shows "File" (the VCL underlines the F), "&&" shows "&".
std::string withoutAccelerators(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '&') {
            if (i + 1 < s.size() && s[i + 1] == '&') {
                out += '&';
                ++i;
            }
            continue;
        }
        out += s[i];
    }
    return out;
}

class Label : public ControlImpl<ws::Label> {
  public:
    explicit Label(ws::Events& events) : ControlImpl(events, new QLabel) {
        label()->setTextFormat(Qt::PlainText);
        label()->setFocusPolicy(Qt::NoFocus);
    }
    void setText(const std::string& text, bool accelerators) override {
        label()->setText(detail::qs(accelerators ? withoutAccelerators(text) : text));
    }
    void setAlignment(TAlignment a) override {
        Qt::Alignment h = a == taRightJustify ? Qt::AlignRight
                          : a == taCenter     ? Qt::AlignHCenter
                                              : Qt::AlignLeft;
        label()->setAlignment(h | Qt::AlignTop);
    }
    void setWordWrap(bool wrap) override { label()->setWordWrap(wrap); }
    ws::Size neededSize(int wrapWidth) const override {
        if (wrapWidth >= 0) return {wrapWidth, label()->heightForWidth(wrapWidth)};
        QFontMetrics metrics(label()->font());
        return {metrics.horizontalAdvance(label()->text()) + 1, metrics.height()};
    }

  private:
    QLabel* label() const { return static_cast<QLabel*>(widget()); }
};

class Button : public WinControlImpl<ws::Button> {
  public:
    explicit Button(ws::Events& events) : WinControlImpl(events, new QPushButton) {
        // Enter is the form's business (the focused button, else the default one).
        button()->setAutoDefault(false);
        QObject::connect(button(), &QPushButton::clicked, button(), [this] {
            if (ws::Events* e = this->events()) e->clicked();
        });
    }
    void setCaption(const std::string& caption) override {
        button()->setText(detail::qs(caption));
    }
    void setDefault(bool on) override { button()->setDefault(on); }

  private:
    QPushButton* button() const { return static_cast<QPushButton*>(widget()); }
};

class Edit : public WinControlImpl<ws::Edit> {
  public:
    explicit Edit(ws::Events& events) : WinControlImpl(events, new QLineEdit) {
        line()->setMaxLength(std::numeric_limits<int>::max());
        QObject::connect(line(), &QLineEdit::textChanged, line(), [this] {
            if (ws::Events* e = this->events()) e->textChanged();
        });
    }
    // What a password field holds was typed, and is taken as Windows would have it typed.
    std::string text() const override {
        return typed() ? detail::typedSs(line()->text()) : detail::ss(line()->text());
    }
    bool textFits() const override {
        return typed() ? detail::typedFits(line()->text()) : detail::fits(line()->text());
    }
    void setText(const std::string& text) override { line()->setText(detail::qs(text)); }
    void setPasswordChar(char c) override {
        if (c) {
            line()->setProperty("vclPasswordChar", static_cast<int>(static_cast<unsigned char>(c)));
            line()->setStyle(detail::passwordStyle());
            line()->setEchoMode(QLineEdit::Password);
        } else {
            line()->setEchoMode(QLineEdit::Normal);
        }
    }
    void setMaxLength(int n) override {
        line()->setMaxLength(n == 0 ? std::numeric_limits<int>::max() : n);
    }
    void setReadOnly(bool on) override { line()->setReadOnly(on); }

  private:
    QLineEdit* line() const { return static_cast<QLineEdit*>(widget()); }
    bool typed() const { return line()->echoMode() == QLineEdit::Password; }
};

// QEventLoop forgets an exit() that came before exec(); this one does not.
class EventLoop : public ws::EventLoop {
  public:
    void run() override {
        if (quitPending_) {
            quitPending_ = false;
            return;
        }
        running_ = true;
        loop_.exec();
        running_ = false;
    }
    void quit() override {
        if (running_)
            loop_.exit(0);
        else
            quitPending_ = true;
    }

  private:
    QEventLoop loop_;
    bool running_ = false;
    bool quitPending_ = false;
};

class ProgressBar : public ControlImpl<ws::ProgressBar> {
  public:
    explicit ProgressBar(ws::Events& events) : ControlImpl(events, new QProgressBar) {
        bar()->setTextVisible(false);
        bar()->setFocusPolicy(Qt::NoFocus);
    }
    void setRange(int min, int max) override { bar()->setRange(min, max); }
    void setPosition(int position) override { bar()->setValue(position); }

  private:
    QProgressBar* bar() const { return static_cast<QProgressBar*>(widget()); }
};

}  // namespace
}  // namespace vcl::qt

namespace vcl::ws {

void initialize() {
    detail::qtApp();
}

void processMessages() {
    detail::qtApp().processEvents();
}

namespace {
int pixelsPerInchSet = 0;
}  // namespace

int pixelsPerInch() {
    if (pixelsPerInchSet > 0) return pixelsPerInchSet;
    detail::qtApp();
    // In device-independent pixels: where Qt scales to a dense screen by the device pixel ratio
    // (QT_SCALE_FACTOR, QT_FONT_DPI, Xft.dpi) this stays 96 and Qt does the scaling; it is more
    // only where Qt leaves the scaling to the program (QT_ENABLE_HIGHDPI_SCALING=0).
    QScreen* screen = QGuiApplication::primaryScreen();
    int ppi = screen ? qRound(screen->logicalDotsPerInchY()) : 96;
    return ppi > 0 ? ppi : 96;
}

void setPixelsPerInch(int ppi) {
    pixelsPerInchSet = ppi > 0 ? ppi : 0;
}

std::unique_ptr<EventLoop> createEventLoop() {
    detail::qtApp();
    return std::make_unique<qt::EventLoop>();
}

std::unique_ptr<Label> createLabel(Events& events) {
    detail::qtApp();
    return std::make_unique<qt::Label>(events);
}

std::unique_ptr<Button> createButton(Events& events) {
    detail::qtApp();
    return std::make_unique<qt::Button>(events);
}

std::unique_ptr<Edit> createEdit(Events& events) {
    detail::qtApp();
    return std::make_unique<qt::Edit>(events);
}

std::unique_ptr<ProgressBar> createProgressBar(Events& events) {
    detail::qtApp();
    return std::make_unique<qt::ProgressBar>(events);
}

void setScreenCursor(TCursor cursor) {
    QApplication& app = detail::qtApp();
    while (QGuiApplication::overrideCursor()) QGuiApplication::restoreOverrideCursor();
    Qt::CursorShape shape = Qt::ArrowCursor;
    switch (cursor) {
        case crDefault:
            return;
        case crHourGlass:
            shape = Qt::WaitCursor;
            break;
        case crAppStart:
            shape = Qt::BusyCursor;
            break;
        default:
            break;
    }
    app.setOverrideCursor(QCursor(shape));
}

int compareText(const std::string& a, const std::string& b) {
    return detail::qs(a).compare(detail::qs(b), Qt::CaseInsensitive);
}

std::string sortKey(const std::string& text) {
    return detail::ss(detail::qs(text).toCaseFolded());
}

}  // namespace vcl::ws
