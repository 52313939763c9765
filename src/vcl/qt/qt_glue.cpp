// SPDX-License-Identifier: GPL-3.0-or-later
#include "src/vcl/qt/qt_glue.h"

#include <QFile>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QProxyStyle>
#include <QStyleOption>
#include <QVariant>
#include <QWidget>
#include <cstdio>
#include <cstdlib>

#if defined(Q_OS_UNIX)
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#endif

#include "src/platform/codepage.h"
#include "src/vcl/controls.h"
#include "src/vcl/forms.h"
#include "src/platform/host.h"
#include "src/vcl/widgetset.h"
#include "src/platform/windows_calls.h"

namespace vcl::detail {

namespace {
// The desktop's icon for the program when it was set before the QApplication was there.
std::string& pendingApplicationIcon() {
    static std::string picture;
    return picture;
}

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

std::string typedSs(const QString& s) {
    return pellix::codepage::fromTypedUtf8(codePage(), utf8(s)).bytes;
}

bool typedFits(const QString& s) {
    return pellix::codepage::fromTypedUtf8(codePage(), utf8(s)).exact;
}

namespace {
#if defined(Q_OS_UNIX)
// SIGTERM and SIGHUP, with which a desktop session ends its programs, end the application as
// Terminate does, from the event loop, so that it leaves through its own way out and cleans up
// after itself. The handler only writes a byte; the notifier does the rest.
int signalPipe[2] = {-1, -1};

void signalled(int) {
    const char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(signalPipe[1], &byte, 1);
}

void endOnSignals(QApplication& app) {
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
        char bytes[16];
        while (::read(signalPipe[0], bytes, sizeof bytes) > 0) {
        }
        if (Application) Application->Terminate();
    });
    struct sigaction action {};
    action.sa_handler = signalled;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
}
#else
void endOnSignals(QApplication&) {}
#endif

void configure(QApplication& app) {
    static bool done = false;
    if (done) return;
    done = true;
    endOnSignals(app);
    if (!pendingApplicationIcon().empty())
        QGuiApplication::setWindowIcon(toQIcon(std::exchange(pendingApplicationIcon(), {})));
    // The session is ending: the application ends as Terminate ends it.
    QObject::connect(
        &app, &QGuiApplication::commitDataRequest, &app,
        [](QSessionManager&) {
            if (Application) Application->Terminate();
        },
        Qt::DirectConnection);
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

QFont toQFont(const ws::Font& font) {
    qtApp();
    QFont f(qs(font.name));
    f.setStyleHint(QFont::SansSerif);
    int h = font.height;
    if (h < 0) {
        f.setPixelSize(-h);
    } else if (h > 0) {
        // A positive height is the whole cell; shrink the character size until the cell fits.
        f.setPixelSize(h);
        int cell = QFontMetrics(f).height();
        if (cell > h) f.setPixelSize(std::max(1, h * h / cell));
    }
    f.setBold(font.bold);
    f.setItalic(font.italic);
    f.setUnderline(font.underline);
    f.setStrikeOut(font.strikeOut);
    return f;
}

QIcon toQIcon(const std::string& data) {
    if (data.empty()) return {};
    const QByteArray bytes(data.data(), static_cast<qsizetype>(data.size()));
    QSvgRenderer svg(bytes);
    if (!svg.isValid()) {
        QPixmap picture;
        picture.loadFromData(bytes);
        return QIcon(picture);
    }
    // Drawn at each size rather than scaled from one, so that small sizes stay sharp.
    QIcon out;
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        QPixmap picture(size, size);
        picture.fill(Qt::transparent);
        QPainter painter(&picture);
        svg.render(&painter);
        painter.end();
        out.addPixmap(picture);
    }
    return out;
}

QStyle* passwordStyle() {
    static PasswordStyle* style = [] {
        auto* s = new PasswordStyle;
        s->setParent(&qtApp());
        return s;
    }();
    return style;
}

}  // namespace vcl::detail

namespace vcl::ws {

void setApplicationIcon(const std::string& picture) {
    if (QCoreApplication::instance())
        QGuiApplication::setWindowIcon(detail::toQIcon(picture));
    else
        detail::pendingApplicationIcon() = picture;
}

// The program's resources are Qt resources under ":/resources/".
std::optional<std::string> resource(const std::string& name) {
    QFile file(QStringLiteral(":/resources/") + QString::fromUtf8(name.c_str()));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    QByteArray bytes = file.readAll();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

bool isPicture(const std::string& data) {
    if (data.empty()) return false;
    auto start = data.find_first_not_of(" \t\r\n");
    bool svg = start != std::string::npos &&
               (data.compare(start, 4, "<svg") == 0 || data.compare(start, 5, "<?xml") == 0);
    if (svg) return data.find("<svg") != std::string::npos;
    QImage image;
    return image.loadFromData(reinterpret_cast<const uchar*>(data.data()),
                              static_cast<int>(data.size()));
}

}  // namespace vcl::ws
