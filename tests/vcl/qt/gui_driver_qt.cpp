// SPDX-License-Identifier: GPL-3.0-or-later
// The test driver on the Qt backend: the offscreen platform, QTest's keys and clicks, and the
// widgets behind the controls.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QIcon>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTest>
#include <QTextDocumentFragment>
#include <QTimer>
#include <algorithm>

#include "tests/vcl/gui_test_util.h"
#include "src/vcl/qt/qt_backend.h"

// Qt and the font libraries keep caches for the life of the process that the leak checker
// would otherwise report after every GUI test.
extern "C" const char* __lsan_default_suppressions() {
    // One pattern stands on each line, and a leak is dropped when any frame of its allocation
    // stack matches one. A leak in test code that was allocated through a Qt call is therefore
    // hidden too.
    return "leak:libfontconfig\nleak:libQt6Gui\nleak:libQt6Widgets\nleak:libQt6Core\nleak:"
           "libglib\n";
}

namespace pellix::guitest {

namespace {

// A null result means the control has nothing on screen. The callers decide what that is worth:
// isShown answers false, shownBounds an empty Rect, and click records a test failure.
QWidget* widgetOf(const vcl::TControl& c) {
    return vcl::qt::widgetOf(c.Backend());
}
QWidget* clientOf(const vcl::TForm& f) {
    return vcl::qt::clientOf(f.Backend());
}
QAction* actionOf(const vcl::TMenuItem& item) {
    return vcl::qt::actionOf(item.Backend());
}
QMenuBar* menuBarOf(const vcl::TMainMenu& menu) {
    return vcl::qt::menuBarOf(menu.Backend());
}

// The length is passed along, so a NUL inside the string does not cut the text short.
QString qtText(const std::string& utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}
std::string utf8(const QString& s) {
    QByteArray b = s.toUtf8();
    return std::string(b.constData(), static_cast<std::size_t>(b.size()));
}

// Doubles as the flag that tells app() whether quietMessages is already installed.
QtMessageHandler previousHandler = nullptr;

// The offscreen platform says so each time a window asks it for something a window manager
// would do (raise, size hints); that is no news in a test's output.
void quietMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message.startsWith(QLatin1String("This plugin does not support"))) return;
    // Everything else goes on to the handler that was in place before, so real Qt warnings still
    // reach the output.
    if (previousHandler) previousHandler(type, context, message);
}

Qt::Key qtKey(std::uint16_t vk) {
    // Letters and digits have virtual key codes equal to their ASCII codes, and Qt numbers its
    // keys in the same order. 'C' is 'A' + 2, which gives Qt::Key_A + 2, that is Qt::Key_C.
    if (vk >= 'A' && vk <= 'Z') return static_cast<Qt::Key>(Qt::Key_A + (vk - 'A'));
    if (vk >= '0' && vk <= '9') return static_cast<Qt::Key>(Qt::Key_0 + (vk - '0'));
    switch (vk) {
        case kBack:
            return Qt::Key_Backspace;
        case kTab:
            return Qt::Key_Tab;
        case kReturn:
            return Qt::Key_Return;
        case kEscape:
            return Qt::Key_Escape;
        case kSpace:
            return Qt::Key_Space;
        case kHome:
            return Qt::Key_Home;
        case kEnd:
            return Qt::Key_End;
        case kLeft:
            return Qt::Key_Left;
        case kUp:
            return Qt::Key_Up;
        case kRight:
            return Qt::Key_Right;
        case kDown:
            return Qt::Key_Down;
        default:
            // The failure does not stop the test: the caller goes on and sends Key_unknown.
            ADD_FAILURE() << "no Qt key for virtual key " << vk;
            return Qt::Key_unknown;
    }
}

// Shift, Ctrl and Alt are carried over; any other member of the set is dropped without a failure.
Qt::KeyboardModifiers qtModifiers(vcl::TShiftState shift) {
    Qt::KeyboardModifiers m;
    if (shift.Contains(vcl::ssShift)) m |= Qt::ShiftModifier;
    if (shift.Contains(vcl::ssCtrl)) m |= Qt::ControlModifier;
    if (shift.Contains(vcl::ssAlt)) m |= Qt::AltModifier;
    return m;
}

// Where the user's keys go: the control itself, or the focused widget of a form's window.
QWidget* keyTarget(vcl::TControl& target) {
    QWidget* w = widgetOf(target);
    // A form's window remembers which child has the focus even while the window is inactive. With
    // no such child the keys go to the window itself. Any other control gets them directly,
    // focused or not.
    if (w && dynamic_cast<vcl::TForm*>(&target))
        if (QWidget* f = w->focusWidget()) return f;
    return w;
}

// ADD_FAILURE does not leave the function, so callers still have to test for null before they use
// the view.
QAbstractItemView* viewOf(vcl::TCustomListBox& list) {
    auto* view = qobject_cast<QAbstractItemView*>(widgetOf(list));
    if (!view) ADD_FAILURE() << "the list control has no item view";
    return view;
}

QComboBox* comboOf(const vcl::TControl& c) {
    // The cast gives null for a missing widget as well as for one of another class, so both end in
    // the same failure.
    auto* combo = qobject_cast<QComboBox*>(widgetOf(c));
    if (!combo) ADD_FAILURE() << "the control is no drop-down box";
    return combo;
}

// Finds a box just while it is the active modal widget. With another kind of modal window on top,
// or with a box shown non-modally, the result is null.
QMessageBox* openBox() {
    return qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
}

PromptIcon promptIcon(QMessageBox::Icon i) {
    switch (i) {
        case QMessageBox::Information:
            return PromptIcon::Information;
        case QMessageBox::Warning:
            return PromptIcon::Warning;
        case QMessageBox::Critical:
            return PromptIcon::Error;
        case QMessageBox::Question:
            return PromptIcon::Question;
        case QMessageBox::NoIcon:
            break;
    }
    return PromptIcon::None;
}

}  // namespace

// May be called any number of times, and the functions here that need an application call it
// themselves.
void app() {
    if (!QCoreApplication::instance()) vcl::Application->Initialize();
    // Installing a second time would return quietMessages as its own predecessor, and the first
    // message it passed on would then recurse without end.
    if (!previousHandler) previousHandler = qInstallMessageHandler(quietMessages);
}

// The action runs once control is back in an event loop, which may be the nested loop of a modal
// box. That is how a test answers a box whose opening call blocks: schedule the answer first, then
// open the box. Whatever the action captures by reference must still exist by then.
void later(std::function<void()> action) {
    app();
    // The application object is the timer's context, so app() has to come first, and the call is
    // dropped if the application is destroyed before it fires.
    QTimer::singleShot(0, QCoreApplication::instance(),
                       [action = std::move(action)] { runGuarded(action); });
}

// Qt lets through only the events that waited when processEvents began.
void whenIdle(std::function<void()> action) { later(std::move(action)); }

// The condition is tested before the clock, so one that already holds succeeds even with a timeout
// of 0. It is called again on every round and must bear that. The wait can overrun the timeout by
// one round, as the clock is read between rounds.
bool waitFor(const std::function<bool()>& condition, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (!condition()) {
        if (t.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // Gives up the processor for a moment, so that the loop does not spin when no events are
        // waiting; qWait handles events too.
        QTest::qWait(5);
    }
    return true;
}

// Defined here so that the class can hold a Qt timer through a pointer to an incomplete type.
struct Watchdog::Timer {
    QTimer timer;
};

Watchdog::Watchdog(int timeoutMs, std::function<void()> onExpiry)
    : timer_(std::make_unique<Timer>()) {
    // Has to precede start() below, which needs the event dispatcher that comes with the
    // application.
    app();
    timer_->timer.setSingleShot(true);
    // The callback runs from whatever event loop is turning when the time is up, a modal box's
    // included, and at most once, as the timer is single-shot. Code that blocks without an event
    // loop is not interrupted.
    QObject::connect(&timer_->timer, &QTimer::timeout, std::move(onExpiry));
    timer_->timer.start(timeoutMs);
}

// Defaulted here, where Timer is complete, as unique_ptr needs that to delete it. Destroying the
// timer also stops it, so onExpiry does not run after the watchdog is gone.
Watchdog::~Watchdog() = default;

void activate(vcl::TForm& form) {
    QWidget* window = widgetOf(form);
    // The window must be visible before it can be made active. One that does not show in time is
    // left alone without a failure, and one that is already active needs nothing.
    if (!window || !waitFor([&] { return window->isVisible(); }) || window->isActiveWindow())
        return;
    // The offscreen platform activates a window only the first time it is shown.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    QApplication::setActiveWindow(window);
#pragma GCC diagnostic pop
    // The result is dropped on purpose of the signature: a caller that depends on the activation
    // has to ask isActive().
    waitFor([&] { return window->isActiveWindow(); }, 1000);
}

bool isShown(const vcl::TControl& control) {
    QWidget* w = widgetOf(control);
    // isVisible() is false as long as any parent is hidden, but stays true for a widget that
    // another window covers.
    return w && w->isVisible();
}

bool isActive(vcl::TForm& form) {
    QWidget* w = widgetOf(form);
    // An active window is not enough: one of the form's controls must hold the focus as well, or
    // keys would have no control to go to.
    return w && w->isActiveWindow() && focusedControl(form) != nullptr;
}

bool hasFocus(const vcl::TWinControl& control) {
    QWidget* focus = QApplication::focusWidget();
    // Compares the very widget, so focus in a child widget inside the control does not count.
    return focus && widgetOf(control) == focus;
}

void closeBox(vcl::TForm& form) {
    QWidget* w = widgetOf(form);
    if (!w) {
        ADD_FAILURE() << "no window to close";
        return;
    }
    // Sends a close event, as the window's close box does, so the form can still refuse and stay
    // open.
    w->close();
}

bool hasCloseBox(const vcl::TForm& form) {
    QWidget* w = widgetOf(form);
    return w && w->windowFlags().testFlag(Qt::WindowCloseButtonHint);
}

void key(vcl::TControl& target, std::uint16_t vk, vcl::TShiftState shift) {
    QWidget* to = keyTarget(target);
    if (!to) {
        ADD_FAILURE() << "no widget to type into";
        return;
    }
    // Press and release are handled before this returns. If the key opens a modal box, the call
    // blocks until the box is answered, so the answer must be scheduled beforehand with later().
    QTest::keyClick(to, qtKey(vk), qtModifiers(shift));
}

void typeText(vcl::TControl& target, const std::string& text) {
    QWidget* to = keyTarget(target);
    if (!to) {
        ADD_FAILURE() << "no widget to type into";
        return;
    }
    // Key events that carry the character, as an input method delivers text that no key of the
    // keyboard map names (QTest's key clicks know only Latin-1 keys).
    for (QChar ch : qtText(text)) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(ch));
        // sendEvent delivers at once and does not take ownership, which is why the events can live
        // on the stack.
        QApplication::sendEvent(to, &press);
        QApplication::sendEvent(to, &release);
    }
}

void click(vcl::TControl& target) {
    QWidget* w = widgetOf(target);
    if (!w) {
        ADD_FAILURE() << "no widget to click";
        return;
    }
    // Without a position QTest clicks the middle of the widget.
    QTest::mouseClick(w, Qt::LeftButton);
}

void clickRow(vcl::TCustomListBox& list, int row, vcl::TShiftState shift) {
    QAbstractItemView* view = viewOf(list);
    if (!view) return;
    QModelIndex index = view->model()->index(row, 0);
    // Must come before visualRect: the rectangle is relative to the viewport, and for a row
    // scrolled out of sight it would lie outside and the click would miss.
    view->scrollTo(index);
    // An item view takes its mouse events on the viewport, not on its outer frame, and visualRect
    // uses the viewport's coordinates.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, qtModifiers(shift),
                      view->visualRect(index).center());
}

void doubleClickRow(vcl::TCustomListBox& list, int row) {
    QAbstractItemView* view = viewOf(list);
    if (!view) return;
    QModelIndex index = view->model()->index(row, 0);
    view->scrollTo(index);
    QPoint at = view->visualRect(index).center();
    // The plain click comes first, as in a user's double click, so the row has had its ordinary
    // click when the double click arrives at the same point.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
}

void chooseMenuItem(vcl::TMenuItem& item) {
    QAction* a = actionOf(item);
    if (!a) {
        ADD_FAILURE() << "the menu item has no action";
        return;
    }
    // Works without opening the menu. Qt ignores the trigger when the action is disabled, so a
    // disabled item does nothing here either.
    a->trigger();
}

void dropDown(vcl::TDriveComboBox& box) {
    if (QComboBox* combo = comboOf(box)) combo->showPopup();
}

void closeUp(vcl::TDriveComboBox& box) {
    if (QComboBox* combo = comboOf(box)) combo->hidePopup();
}

void pick(vcl::TDriveComboBox& box, const std::string& text) {
    QComboBox* combo = comboOf(box);
    if (!combo) return;
    // By default findText compares the whole entry and heeds case, so "c:" does not find "C:". Of
    // equal entries the first is taken, and -1 means none.
    int index = combo->findText(qtText(text));
    if (index < 0) {
        ADD_FAILURE() << "the box has no entry " << text;
        return;
    }
    // What the box's list does with the user's choice.
    combo->setCurrentIndex(index);
    // setCurrentIndex does not emit activated, which Qt keeps for choices by the user, so it is
    // emitted by hand. It goes out even when the entry was already the current one.
    emit combo->activated(index);
}

Rect shownBounds(const vcl::TControl& control) {
    QWidget* w = widgetOf(control);
    if (!w) return {};
    // Relative to the parent widget for a child and to the screen for a window, in both cases
    // without the window frame.
    QRect g = w->geometry();
    return {g.x(), g.y(), g.width(), g.height()};
}

Rect shownFrame(const vcl::TForm& form) {
    QWidget* w = widgetOf(form);
    if (!w) return {};
    // Includes the window frame, so the difference from shownBounds of the same form is what the
    // frame takes up.
    QRect g = w->frameGeometry();
    return {g.x(), g.y(), g.width(), g.height()};
}

Rect shownWorkArea(const vcl::TForm& form) {
    QWidget* w = widgetOf(form);
    // A form without a window is measured against the primary screen instead.
    QScreen* screen = w && w->screen() ? w->screen() : QGuiApplication::primaryScreen();
    if (!screen) return {};
    QRect g = screen->availableGeometry();
    return {g.x(), g.y(), g.width(), g.height()};
}

namespace {
// The scroll area the client area of a form sits in while it scrolls.
QScrollArea* scrollAreaAbove(QWidget* client) {
    QWidget* p = client ? client->parentWidget() : nullptr;  // the viewport
    return p ? qobject_cast<QScrollArea*>(p->parentWidget()) : nullptr;
}
}  // namespace

// Scrolls as far as the bars allow and then tells whether the whole control lies inside the
// visible part of the client area. A control cut off by a single pixel gives false.
bool scrollIntoView(const vcl::TControl& control) {
    QWidget* w = widgetOf(control);
    vcl::TForm* form = vcl::GetParentForm(const_cast<vcl::TControl*>(&control));
    if (!w || !form) return false;
    QWidget* client = clientOf(*form);
    QWidget* window = widgetOf(*form);
    QRect shown(QPoint(0, 0), window->size());
    if (QScrollArea* area = scrollAreaAbove(client)) {
        // The scroll bars take their ranges from the layout's events.
        QCoreApplication::processEvents();
        // As far as the bars go, the control's far edges first, then its near ones.
        QRect r(w->mapTo(client, QPoint(0, 0)), w->size());
        // With a span of 100 and the bar at 0, a control from 150 to 180 moves the bar to 80,
        // which shows 80 to 180. One from 150 to 300 does not fit: the first step goes to 200, the
        // second back to 150, so its near edge wins.
        auto reach = [](QScrollBar* bar, int from, int to, int span) {
            if (to - bar->value() > span) bar->setValue(to - span);
            if (from < bar->value()) bar->setValue(from);
        };
        reach(area->horizontalScrollBar(), r.left(), r.left() + r.width(), area->viewport()->width());
        reach(area->verticalScrollBar(), r.top(), r.top() + r.height(), area->viewport()->height());
        QWidget* viewport = area->viewport();
        shown = QRect(viewport->mapTo(window, QPoint(0, 0)), viewport->size());
    } else {
        // A client area that reaches beyond the window is visible just as far as the window goes,
        // hence the intersection.
        shown = QRect(client->mapTo(window, QPoint(0, 0)), client->size()) & shown;
    }
    // Has to be worked out after the scrolling, since moving the bars changes where the control
    // lies in the window.
    QRect at(w->mapTo(window, QPoint(0, 0)), w->size());
    return shown.contains(at);
}

vcl::TCursor shownCursor() {
    // Looks at the application-wide override cursor; a cursor set on a single widget does not show
    // up here.
    const QCursor* c = QGuiApplication::overrideCursor();
    if (!c) return vcl::crDefault;
    switch (c->shape()) {
        case Qt::WaitCursor:
            return vcl::crHourGlass;
        case Qt::BusyCursor:
            return vcl::crAppStart;
        default:
            return vcl::crArrow;
    }
}

Rect shownClientArea(const vcl::TForm& form) {
    QWidget* client = clientOf(form);
    QWidget* window = widgetOf(form);
    if (!client || !window) return {};
    QRect g = client->geometry();
    // Inside a scroll area the client's own geometry is relative to the viewport and shifts with
    // the bars, so the area's geometry stands in for it.
    if (QScrollArea* area = scrollAreaAbove(client)) g = area->geometry();
    // The window's inside is all there is of it here: the window manager draws the frame around.
    if (g.bottom() >= window->height() || g.right() >= window->width()) return {};
    return {g.x(), g.y(), g.width(), g.height()};
}

std::string shownText(const vcl::TControl& control) {
    QWidget* w = widgetOf(control);
    if (!w) return {};
    // Windows are sorted out first, as their text is the title. The texts below come back as
    // stored, so an "&" that marks an access key is still in them.
    if (w->isWindow()) return utf8(w->windowTitle());
    if (auto* l = qobject_cast<QLabel*>(w)) return utf8(l->text());
    if (auto* b = qobject_cast<QAbstractButton*>(w)) return utf8(b->text());
    if (auto* e = qobject_cast<QLineEdit*>(w)) return utf8(e->text());
    if (auto* c = qobject_cast<QComboBox*>(w)) return utf8(c->currentText());
    ADD_FAILURE() << "the control shows no text";
    return {};
}

std::string shownHint(const vcl::TControl& control) {
    QWidget* w = widgetOf(control);
    return w ? utf8(w->toolTip()) : std::string();
}

ShownFont shownFont(const vcl::TControl& control) {
    QWidget* w = widgetOf(control);
    if (!w) return {};
    // pixelSize() is -1 for a font whose size was set in points.
    return {w->font().pixelSize(), w->font().bold()};
}

char shownPasswordChar(const vcl::TEdit& edit) {
    auto* line = qobject_cast<QLineEdit*>(widgetOf(edit));
    // '\0' stands for readable text, and also for a control that has no line edit behind it.
    if (!line || line->echoMode() != QLineEdit::Password) return '\0';
    return static_cast<char>(
        line->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, line));
}

std::vector<std::string> shownItems(const vcl::TWinControl& control) {
    std::vector<std::string> out;
    QWidget* w = widgetOf(control);
    if (auto* c = qobject_cast<QComboBox*>(w)) {
        for (int i = 0; i < c->count(); ++i) out.push_back(utf8(c->itemText(i)));
    } else if (auto* v = qobject_cast<QAbstractItemView*>(w)) {
        // Reads the first column of the top-level rows. An empty list and a list of no entries
        // look alike to the caller; a control of the wrong kind is told apart by the recorded
        // failure.
        for (int i = 0; i < v->model()->rowCount(); ++i)
            out.push_back(utf8(v->model()->index(i, 0).data().toString()));
    } else {
        ADD_FAILURE() << "the control shows no entries";
    }
    return out;
}

std::vector<int> shownSelection(vcl::TCustomListBox& list) {
    QCoreApplication::processEvents();  // the list hands its own changes to Qt from the loop
    std::vector<int> rows;
    QAbstractItemView* view = viewOf(list);
    if (!view) return rows;
    for (const QModelIndex& i : view->selectionModel()->selectedRows()) rows.push_back(i.row());
    // The selection model gives no promise about order, so the rows are sorted to let tests
    // compare them with a fixed list.
    std::sort(rows.begin(), rows.end());
    return rows;
}

std::vector<std::string> shownMenuBar(const vcl::TForm& form) {
    std::vector<std::string> out;
    vcl::TMainMenu* menu = form.Menu;
    if (!menu) return out;
    QMenuBar* bar = menuBarOf(*menu);
    // A menu can be assigned while its bar is hidden or sits in another window; both count as no
    // menu bar on this form.
    if (!bar || !bar->isVisible() || bar->window() != widgetOf(form)) return out;
    for (QAction* a : bar->actions()) out.push_back(utf8(a->text()));
    return out;
}

ShownPicture shownIcon(const vcl::TForm* form, int size) {
    // Qt gives back the application's icon for a window that has none of its own, so the two calls
    // can yield the same picture.
    QIcon icon = form ? widgetOf(*form)->windowIcon() : QGuiApplication::windowIcon();
    QImage image = icon.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32);
    ShownPicture out;
    if (image.isNull()) return out;
    // Taken from the image and not from the size asked for, because an icon may supply a smaller
    // pixmap.
    out.width = image.width();
    out.height = image.height();
    // Row by row from the top: the pixel at (x, y) is at y * width + x, so in a picture 16 wide
    // (3, 2) is entry 35.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) out.pixels.push_back(image.pixel(x, y));
    return out;
}

std::string shownShortCut(const vcl::TMenuItem& item) {
    QAction* a = actionOf(item);
    // The portable form is the same in every locale, for example "Ctrl+C"; an action without a
    // shortcut gives an empty string.
    return a ? utf8(a->shortcut().toString(QKeySequence::PortableText)) : std::string();
}

std::optional<ShownBox> waitForBox(int timeoutMs) {
    QMessageBox* box = nullptr;
    waitFor(
        [&] {
            box = openBox();
            return box && box->isVisible();
        },
        timeoutMs);
    // The box is looked up afresh on each try, so after a timeout it may be null or not yet
    // visible; both mean that no box came.
    if (!box || !box->isVisible()) return std::nullopt;
    ShownBox shown;
    shown.caption = utf8(box->windowTitle());
    // The box returns its text with the markup. Where Qt would render it, the tags are stripped,
    // so "<b>a</b>" is reported as "a"; plain text is passed on untouched.
    bool rich = box->textFormat() == Qt::RichText ||
                (box->textFormat() == Qt::AutoText && Qt::mightBeRichText(box->text()));
    shown.text =
        utf8(rich ? QTextDocumentFragment::fromHtml(box->text()).toPlainText() : box->text());
    shown.icon = promptIcon(box->icon());
    QList<QAbstractButton*> buttons = box->buttons();
    // buttons() does not promise the order on screen, so the buttons are sorted from left to
    // right.
    std::sort(buttons.begin(), buttons.end(),
              [](QAbstractButton* a, QAbstractButton* b) { return a->x() < b->x(); });
    for (QAbstractButton* b : buttons) {
        // The object name is what pressBoxButton looks for; the label is what the user reads,
        // access key mark included.
        shown.buttons.push_back(utf8(b->objectName()));
        shown.labels.push_back(utf8(b->text()));
    }
    return shown;
}

bool boxShown() {
    QMessageBox* box = openBox();
    return box && box->isVisible();
}

void pressBoxButton(const std::string& name) {
    QMessageBox* box = openBox();
    if (!box) {
        ADD_FAILURE() << "no box is open";
        return;
    }
    for (QAbstractButton* b : box->buttons())
        if (b->objectName() == qtText(name)) {
            QTest::mouseClick(b, Qt::LeftButton);
            // Leaves at once, since the click may close the box and its buttons should not be
            // touched after that.
            return;
        }
    ADD_FAILURE() << "the box has no button " << name;
}

void boxKey(std::uint16_t vk) {
    QMessageBox* box = openBox();
    if (!box) {
        ADD_FAILURE() << "no box is open";
        return;
    }
    // Sent to the box and not to its focused button, so the box's own handling of Enter and Esc
    // answers.
    QTest::keyClick(box, qtKey(vk));
}

void closeOpenBox() {
    QMessageBox* box = openBox();
    if (!box) {
        ADD_FAILURE() << "no box is open";
        return;
    }
    // Takes the path of the close box, which the message box may refuse; dismissBoxes ends a box
    // without asking it.
    box->close();
}

// done() hides the box, so the next round finds the one beneath it, and nested boxes go from the
// top down. The loop ends at the first modal window that is not a message box.
void dismissBoxes() {
    while (QMessageBox* box = openBox()) box->done(0);
}

}  // namespace pellix::guitest
