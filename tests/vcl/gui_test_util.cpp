#include "gui_test_util.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QTest>
#include <QTimer>

#include "qt_prompter.h"

// Qt and the font libraries keep caches for the life of the process that the leak checker
// would otherwise report after every GUI test.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig\nleak:libQt6Gui\nleak:libQt6Widgets\nleak:libQt6Core\nleak:"
           "libglib\n";
}

namespace pellix::guitest {

namespace {
QtMessageHandler previousHandler = nullptr;

// The offscreen platform says so each time a window asks it for something a window manager
// would do (raise, size hints); that is no news in a test's output.
void quietMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message.startsWith(QLatin1String("This plugin does not support"))) return;
    if (previousHandler) previousHandler(type, context, message);
}
}  // namespace

QApplication& app() {
    if (!QCoreApplication::instance()) vcl::Application->Initialize();
    if (!previousHandler) previousHandler = qInstallMessageHandler(quietMessages);
    return *qobject_cast<QApplication*>(QCoreApplication::instance());
}

void later(std::function<void()> action) {
    QTimer::singleShot(0, &app(), [action = std::move(action)] {
        try {
            action();
        } catch (const std::exception& e) {
            ADD_FAILURE() << "queued action raised: " << e.what();
        } catch (...) {
            ADD_FAILURE() << "queued action raised";
        }
    });
}

bool waitFor(const std::function<bool()>& condition, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (!condition()) {
        if (t.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QTest::qWait(5);
    }
    return true;
}

void activate(QWidget* window) {
    if (!window || !waitFor([&] { return window->isVisible(); }) || window->isActiveWindow())
        return;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    QApplication::setActiveWindow(window);
#pragma GCC diagnostic pop
    waitFor([&] { return window->isActiveWindow(); }, 1000);
}

int showModal(vcl::TForm& form, std::function<void()> action, int timeoutMs) {
    app();
    later([&form] { activate(form.QtWidget()); });
    later(std::move(action));
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&form] {
        ADD_FAILURE() << "the modal form was still open after the test's time";
        // Boxes left open would keep the loop below them waiting.
        while (QWidget* m = QApplication::activeModalWidget()) {
            if (auto* box = qobject_cast<QMessageBox*>(m))
                box->done(0);
            else
                break;
        }
        form.ModalResult = vcl::mrCancel;
    });
    watchdog.start(timeoutMs);
    int result = form.ShowModal();
    watchdog.stop();
    return result;
}

QWidget* window(vcl::TForm& form) {
    return form.QtWidget();
}

QWidget* findWidget(const QString& objectName) {
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->objectName() == objectName) return top;
        if (auto* w = top->findChild<QWidget*>(objectName)) return w;
    }
    return nullptr;
}

QWidget* waitForVisible(const QString& objectName, int timeoutMs) {
    QWidget* found = nullptr;
    waitFor(
        [&] {
            for (QWidget* top : QApplication::topLevelWidgets()) {
                if (!top->isVisible()) continue;
                if (top->objectName() == objectName) found = top;
                for (QWidget* w : top->findChildren<QWidget*>(objectName))
                    if (w->isVisible()) found = w;
                if (found) return true;
            }
            return false;
        },
        timeoutMs);
    return found;
}

QMessageBox* waitForMessageBox(int timeoutMs) {
    QMessageBox* box = nullptr;
    waitFor(
        [&] {
            box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            return box && box->isVisible();
        },
        timeoutMs);
    return box;
}

QAbstractButton* boxButton(QMessageBox* box, const char* name) {
    for (QAbstractButton* b : box->buttons())
        if (b->objectName() == QLatin1String(name)) return b;
    return nullptr;
}

void key(QWidget* target, Qt::Key k, Qt::KeyboardModifiers modifiers) {
    if (!target) {
        ADD_FAILURE() << "no widget to type into";
        return;
    }
    QWidget* to = target;
    if (target->isWindow()) {
        // The key goes where the user's would: the focused widget of that window.
        if (QWidget* f = target->focusWidget()) to = f;
    }
    QTest::keyClick(to, k, modifiers);
}

void typeText(QWidget* target, const QString& text) {
    if (!target) {
        ADD_FAILURE() << "no widget to type into";
        return;
    }
    QWidget* to = target;
    if (target->isWindow()) {
        if (QWidget* f = target->focusWidget()) to = f;
    }
    // Key events that carry the character, as an input method delivers text that no key of the
    // keyboard map names (QTest's key clicks know only Latin-1 keys).
    for (QChar ch : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(to, &press);
        QApplication::sendEvent(to, &release);
    }
}

void click(QWidget* target) {
    if (!target) {
        ADD_FAILURE() << "no widget to click";
        return;
    }
    QTest::mouseClick(target, Qt::LeftButton);
}

namespace {
QAbstractItemView* viewOf(vcl::TCustomListBox& list) {
    auto* view = qobject_cast<QAbstractItemView*>(list.QtWidget());
    if (!view) ADD_FAILURE() << "the list control has no item view";
    return view;
}
}  // namespace

void clickRow(vcl::TCustomListBox& list, int row, Qt::KeyboardModifiers modifiers) {
    QAbstractItemView* view = viewOf(list);
    if (!view) return;
    QModelIndex index = view->model()->index(row, 0);
    view->scrollTo(index);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, modifiers,
                      view->visualRect(index).center());
}

void doubleClickRow(vcl::TCustomListBox& list, int row) {
    QAbstractItemView* view = viewOf(list);
    if (!view) return;
    QModelIndex index = view->model()->index(row, 0);
    view->scrollTo(index);
    QPoint at = view->visualRect(index).center();
    // The pair of clicks a double click is: the first one selects, the second is the double click.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
}

void closeBox(QWidget* window) {
    if (!window) {
        ADD_FAILURE() << "no window to close";
        return;
    }
    window->close();
}

ApplicationScope::ApplicationScope() : previous_(vcl::Application), title_(applicationTitle()) {
    app();
    vcl::Application = new vcl::TApplication(nullptr);
}

ApplicationScope::~ApplicationScope() {
    delete vcl::Application;
    vcl::Application = previous_;
    applicationTitle() = title_;
}

QtPrompterScope::QtPrompterScope()
    : previous_(installPrompter(std::make_unique<vcl::QtPrompter>())) {}

QtPrompterScope::~QtPrompterScope() {
    installPrompter(std::move(previous_));
}

}  // namespace pellix::guitest
