// SPDX-License-Identifier: GPL-3.0-or-later
// A form on Qt: a dialog window with the client area and the menu bar above it.

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenuBar>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <algorithm>

#include "src/vcl/qt/qt_backend.h"

namespace vcl::qt {

namespace {

// The form's window. Closing, Enter, Esc and the end of a modal show are the form's decisions,
// never the dialog's own.
class FormWindow : public QDialog {
  public:
    std::function<ws::Events*()> events;
    std::function<void(int, int)> resized;

    void done(int) override {}
    void accept() override {}
    void reject() override {}

  protected:
    void keyPressEvent(QKeyEvent* e) override {
        ws::DialogKey key;
        switch (e->key()) {
            case Qt::Key_Escape:
                key = ws::DialogKey::Escape;
                break;
            case Qt::Key_Return:
            case Qt::Key_Enter:
                key = ws::DialogKey::Enter;
                break;
            default:
                QDialog::keyPressEvent(e);
                return;
        }
        e->accept();
        if (ws::Events* to = events ? events() : nullptr) to->dialogKey(key);
    }
    void closeEvent(QCloseEvent* e) override {
        e->ignore();
        if (ws::Events* to = events ? events() : nullptr) to->closeAsked();
    }
    void resizeEvent(QResizeEvent* e) override {
        QDialog::resizeEvent(e);
        if (resized) resized(e->size().width(), e->size().height());
    }
};

Qt::WindowFlags flagsFor(TFormBorderStyle style, bool systemMenu) {
    if (!systemMenu && style != bsNone) {
        // Only CustomizeWindowHint lets the window manager leave the close button out.
        Qt::WindowFlags flags = flagsFor(style, true) | Qt::CustomizeWindowHint;
        flags &= ~(Qt::WindowCloseButtonHint | Qt::WindowSystemMenuHint);
        return flags;
    }
    switch (style) {
        case bsDialog:
            return Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint;
        case bsSingle:
            return Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint;
        case bsSizeable:
            return Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint;
        case bsToolWindow:
        case bsSizeToolWin:
            return Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint;
        case bsNone:
            break;
    }
    return Qt::Window | Qt::FramelessWindowHint;
}

FormWindow* newWindow() {
    auto* w = new FormWindow;
    w->setFocusPolicy(Qt::NoFocus);
    return w;
}

class Form : public WinControlImpl<ws::Form> {
  public:
    Form(ws::Events& events, ws::Form* owner)
        : WinControlImpl(events, newWindow()), above_(widgetOf(owner)) {
        window()->events = [this] { return this->events(); };
        window()->resized = [this](int w, int h) { windowResized(w, h); };
        client_ = new QWidget(window());
    }
    ~Form() override {
        if (FormWindow* w = window()) {
            w->events = nullptr;
            w->resized = nullptr;
            w->hide();
        }
        setMenu(nullptr);
    }

    QWidget* client() const override { return client_.data(); }

    void setCaption(const std::string& caption) override {
        window()->setWindowTitle(detail::qs(caption));
    }
    void setBorderStyle(TFormBorderStyle style, bool systemMenu) override {
        FormWindow* w = window();
        bool shown = w->isVisible();
        w->setParent(above_.data(), flagsFor(style, systemMenu));
        w->move(left_, top_);
        layOut();
        if (shown) w->show();
    }
    void setClientSize(int width, int height, bool userSizeable) override {
        width_ = width;
        height_ = height;
        userSizeable_ = userSizeable;
        layOut();
    }
    void move(int left, int top) override {
        left_ = left;
        top_ = top;
        window()->move(left, top);
    }
    ws::Rect screenArea() const override {
        QScreen* screen = window()->screen() ? window()->screen() : QGuiApplication::primaryScreen();
        if (!screen) return {};
        QRect g = screen->geometry();
        return {g.x(), g.y(), g.width(), g.height()};
    }
    ws::Rect workArea() const override {
        QScreen* screen = window()->screen() ? window()->screen() : QGuiApplication::primaryScreen();
        if (!screen) return {};
        QRect g = screen->availableGeometry();
        return {g.x(), g.y(), g.width(), g.height()};
    }
    void setScrollRange(int width, int height) override {
        rangeWidth_ = width;
        rangeHeight_ = height;
        layOut();
    }
    void setVisible(bool visible) override {
        FormWindow* w = window();
        if (!w) return;
        if (visible) {
            w->show();
            w->raise();
            w->activateWindow();
        } else {
            w->hide();
        }
    }
    bool shown() const override { return window() && window()->isVisible(); }
    void setModal(bool on) override {
        window()->setWindowModality(on ? Qt::ApplicationModal : Qt::NonModal);
    }
    void setMenu(ws::MainMenu* menu) override {
        QMenuBar* next = menuBarOf(menu);
        FormWindow* w = window();
        if (bar_ && bar_ != next && w && bar_->parent() == w) {
            bar_->hide();
            bar_->setParent(nullptr);
        }
        bar_ = next;
        if (bar_ && w) {
            if (bar_->parent() != w) bar_->setParent(w);
            // The menu bar keeps the system's menu font, not the form's.
            bar_->setFont(QApplication::font(bar_));
            bar_->show();
        }
        if (w) layOut();
    }
    void setIcon(const std::string& picture) override {
        window()->setWindowIcon(detail::toQIcon(picture));
    }

  private:
    FormWindow* window() const { return static_cast<FormWindow*>(widget()); }
    int barHeight() const { return bar_ ? bar_->sizeHint().height() : 0; }

    bool scrolls() const { return rangeWidth_ > width_ || rangeHeight_ > height_; }

    // A client area that scrolls sits in a scroll area of the client's size; one that does not,
    // on the window itself.
    void placeClient(int bar) {
        if (scrolls()) {
            if (!scroll_) {
                scroll_ = new QScrollArea(window());
                scroll_->setFrameShape(QFrame::NoFrame);
                scroll_->setFocusPolicy(Qt::NoFocus);
                scroll_->setWidget(client_);
                scroll_->show();
            }
            scroll_->setGeometry(0, bar, width_, height_);
            client_->resize(std::max(width_, rangeWidth_), std::max(height_, rangeHeight_));
            return;
        }
        if (scroll_) {
            scroll_->takeWidget();
            client_->setParent(window());
            client_->show();
            delete scroll_.data();
        }
        client_->setGeometry(0, bar, width_, height_);
    }

    void layOut() {
        FormWindow* w = window();
        if (!w || !client_) return;
        int bar = barHeight();
        if (bar_) bar_->setGeometry(0, 0, width_, bar);
        placeClient(bar);
        QSize size(width_, height_ + bar);
        resizing_ = true;
        if (userSizeable_) {
            w->setMinimumSize(0, 0);
            w->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
            w->resize(size);
        } else {
            w->setFixedSize(size);
        }
        resizing_ = false;
    }

    void windowResized(int w, int h) {
        // Only the user resizes a window with a sizing border; the others keep the form's numbers.
        if (resizing_ || !userSizeable_) return;
        int bar = barHeight();
        int cw = std::max(0, w), ch = std::max(0, h - bar);
        if (cw == width_ && ch == height_) return;
        width_ = cw;
        height_ = ch;
        if (bar_) bar_->setGeometry(0, 0, cw, bar);
        if (client_) placeClient(bar);
        if (ws::Events* e = events()) e->clientResized(cw, ch);
    }

    QPointer<QWidget> above_;
    QPointer<QWidget> client_;
    QPointer<QMenuBar> bar_;
    QPointer<QScrollArea> scroll_;
    int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
    int rangeWidth_ = 0, rangeHeight_ = 0;
    bool userSizeable_ = true;
    bool resizing_ = false;
};

}  // namespace
}  // namespace vcl::qt

namespace vcl::ws {

std::unique_ptr<Form> createForm(Events& events, Form* owner) {
    detail::qtApp();
    return std::make_unique<qt::Form>(events, owner);
}

}  // namespace vcl::ws
