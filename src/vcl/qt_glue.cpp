#include "qt_glue.h"

#include <QFontMetrics>
#include <QProxyStyle>
#include <QStyleOption>
#include <QVariant>
#include <QWidget>
#include <cstdio>
#include <cstdlib>

#include "codepage.h"
#include "controls.h"
#include "forms.h"
#include "host.h"
#include "win.h"

namespace vcl::detail {

namespace {
// Before a host is installed (a layer test that needs none) there is no PC to ask.
unsigned codePage() {
    return pellix::hostInstalled() ? win::GetACP() : pellix::codepage::kWestern;
}
std::string utf8(const QString& s) {
    QByteArray b = s.toUtf8();
    return std::string(b.constData(), static_cast<std::size_t>(b.size()));
}
}  // namespace

QString qs(const std::string& s) {
    std::string text = pellix::codepage::toUtf8(codePage(), s).bytes;
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string ss(const QString& s) { return pellix::codepage::fromUtf8(codePage(), utf8(s)).bytes; }

bool fits(const QString& s) { return pellix::codepage::fromUtf8(codePage(), utf8(s)).exact; }

namespace {
void configure(QApplication& app) {
    static bool done = false;
    if (done) return;
    done = true;
    // Windows close and modal loops are the forms' business; the last window closing must not
    // end a loop behind their back.
    app.setQuitOnLastWindowClosed(false);
    // The forms ask for "MS Sans Serif". These are sans-serif faces of about its width; the first
    // one present is used, and font matching takes any sans-serif when none is.
    QFont::insertSubstitutions(
        "MS Sans Serif", {"Liberation Sans", "Arial", "Nimbus Sans", "Helvetica", "DejaVu Sans"});
}

class PasswordStyle : public QProxyStyle {
  public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (widget) {
            if (hint == SH_LineEdit_PasswordCharacter) {
                QVariant c = widget->property("vclPasswordChar");
                if (c.isValid()) return c.toInt();
            }
            if (hint == SH_LineEdit_PasswordMaskDelay) return 0;
        }
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};
}  // namespace

QApplication& qtApp() {
    if (QCoreApplication* existing = QCoreApplication::instance()) {
        auto* app = dynamic_cast<QApplication*>(existing);
        if (!app) {
            std::fprintf(stderr, "PellixLock: the Qt application must be a QApplication\n");
            std::abort();
        }
        configure(*app);
        return *app;
    }
    // Lives as long as the process; a program that wants Qt's command-line options makes its own
    // QApplication before the first form.
    static int argc = 1;
    static char name[] = "PellixLock";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    configure(*app);
    return *app;
}

QFont toQFont(const TFont& font) {
    qtApp();
    QFont f(qs(font.Name));
    f.setStyleHint(QFont::SansSerif);
    int h = font.Height;
    if (h < 0) {
        f.setPixelSize(-h);
    } else if (h > 0) {
        // A positive height is the whole cell; shrink the character size until the cell fits.
        f.setPixelSize(h);
        int cell = QFontMetrics(f).height();
        if (cell > h) f.setPixelSize(std::max(1, h * h / cell));
    }
    TFontStyles style = font.Style;
    f.setBold(style.Contains(fsBold));
    f.setItalic(style.Contains(fsItalic));
    f.setUnderline(style.Contains(fsUnderline));
    f.setStrikeOut(style.Contains(fsStrikeOut));
    return f;
}

QStyle* passwordStyle() {
    static PasswordStyle* style = [] {
        auto* s = new PasswordStyle;
        s->setParent(&qtApp());
        return s;
    }();
    return style;
}

void handleException(TObject* sender) {
    if (Application) {
        Application->HandleException(sender);
        return;
    }
    // Only while a test swaps the application object can there be none.
    std::fprintf(stderr,
                 "PellixLock: an exception reached the event loop without an application\n");
}

}  // namespace vcl::detail
