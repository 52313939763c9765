#pragma once
// The layer's private Qt side: the one QApplication, text and font conversion, and the guard at
// every place where Qt calls into the layer.

#include <QApplication>
#include <QFont>
#include <QString>
#include <string>
#include <utility>

class QStyle;

namespace vcl {

class TFont;
class TObject;

namespace detail {

// The process's QApplication; made on first use when the program has not made one.
QApplication& qtApp();

// The program's strings are bytes of the PC's ANSI code page; Qt's are text. These two are the
// layer's only crossing between them. A character that the code page cannot hold comes back as
// '?', as from Windows' own ANSI controls; fits() tells whether a text crosses whole.
QString qs(const std::string& s);
std::string ss(const QString& s);
bool fits(const QString& s);

// A new widget; Qt needs its application before the first one.
template <class W, class... A>
W* newWidget(A&&... args) {
    qtApp();
    return new W(std::forward<A>(args)...);
}

QFont toQFont(const TFont& font);

// The style that draws a line edit's password character (the widget's "vclPasswordChar").
QStyle* passwordStyle();

// Exceptions must not pass through Qt's event loop: whatever a handler raises ends here, in the
// application's exception box, as the VCL's message loop does.
void handleException(TObject* sender);
template <class F>
void guarded(TObject* sender, F&& f) {
    try {
        f();
    } catch (...) {
        handleException(sender);
    }
}

}  // namespace detail
}  // namespace vcl
