// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The backend on Qt 6 Widgets: each control a widget, each form a dialog window holding a client
// widget (and the menu bar above it), each menu item an action. Only the Qt side (this folder and
// the test driver on Qt) includes this.

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <string>

#include "src/vcl/qt/qt_glue.h"
#include "src/vcl/widgetset.h"

class QAction;
class QMenuBar;

namespace vcl::qt {

// What every Qt backend object has: its widget, and where its child controls go.
class WidgetHolder {
  public:
    virtual ~WidgetHolder() = default;
    QWidget* widget() const { return widget_.data(); }
    virtual QWidget* client() const { return widget(); }

  protected:
    QPointer<QWidget> widget_;
};

// The widgets and actions behind backend objects, for the Qt side.
QWidget* widgetOf(const ws::Control* control);
QWidget* clientOf(const ws::Control* control);
QAction* actionOf(const ws::MenuItem* item);
QMenuBar* menuBarOf(const ws::MainMenu* menu);

// Tells of a widget's FocusIn; lives in the widget.
class FocusWatcher : public QObject {
  public:
    FocusWatcher(QWidget* widget, std::function<void()> onFocus);
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    std::function<void()> onFocus_;
};

// The Control part of every backend object, on its widget (which it owns).
template <class Interface>
class ControlImpl : public Interface, public WidgetHolder {
  public:
    ControlImpl(ws::Events& events, QWidget* w) : events_(&events) { widget_ = w; }
    ~ControlImpl() override { delete widget_.data(); }
    ControlImpl(const ControlImpl&) = delete;
    ControlImpl& operator=(const ControlImpl&) = delete;

    void detach() override { events_ = nullptr; }
    void setName(const std::string& name) override {
        if (widget_) widget_->setObjectName(detail::qs(name));
    }
    void setParent(ws::WinControl* parent) override {
        if (!widget_) return;
        widget_->setParent(parent ? clientOf(parent) : nullptr);
    }
    void setBounds(const ws::Rect& r) override {
        if (widget_) widget_->setGeometry(r.left, r.top, r.width, r.height);
    }
    void setVisible(bool visible) override {
        if (widget_) widget_->setVisible(visible);
    }
    void setEnabled(bool enabled) override {
        if (widget_) widget_->setEnabled(enabled);
    }
    void setFont(const ws::Font& font) override {
        if (widget_) widget_->setFont(detail::toQFont(font));
    }
    void setHint(const std::string& text) override {
        if (widget_) widget_->setToolTip(text.empty() ? QString() : detail::qs(text));
    }

  protected:
    // The component to report to; nullptr once it goes.
    ws::Events* events() const { return events_; }

  private:
    ws::Events* events_;
};

// The WinControl part: the keyboard focus and the Tab order.
template <class Interface>
class WinControlImpl : public ControlImpl<Interface> {
  public:
    WinControlImpl(ws::Events& events, QWidget* w)
        : ControlImpl<Interface>(events, w), naturalFocus_(w->focusPolicy()) {
        watcher_ = new FocusWatcher(w, [this] {
            if (ws::Events* e = this->events()) e->focusEntered();
        });
    }
    ~WinControlImpl() override { delete watcher_.data(); }

    void setFocus() override {
        if (QWidget* w = this->widget()) w->setFocus(Qt::OtherFocusReason);
    }
    bool hasFocus() const override {
        QWidget* w = this->widget();
        return w && w->hasFocus();
    }
    void setTabStop(bool on) override {
        QWidget* w = this->widget();
        if (!w) return;
        if (on)
            w->setFocusPolicy(naturalFocus_);
        else if (naturalFocus_ != Qt::NoFocus)
            w->setFocusPolicy(Qt::ClickFocus);  // still takes a click, as a VCL control does
    }
    bool focusable() const override {
        QWidget* w = this->widget();
        return w && w->focusPolicy() != Qt::NoFocus;
    }
    void setTabOrder(const std::vector<ws::WinControl*>& children) override {
        for (std::size_t i = 1; i < children.size(); ++i) {
            QWidget* a = widgetOf(children[i - 1]);
            QWidget* b = widgetOf(children[i]);
            if (a && b) QWidget::setTabOrder(a, b);
        }
    }

  private:
    Qt::FocusPolicy naturalFocus_;
    QPointer<FocusWatcher> watcher_;
};

}  // namespace vcl::qt
