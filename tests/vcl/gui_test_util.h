#pragma once
// Helpers for tests that drive forms and boxes on the offscreen Qt platform, the way a user
// would: schedule the interaction, then start the modal show; find widgets by their objectName
// (the control names of the program); wait with a bounded poll, never a fixed sleep.
//
//     int result = guitest::showModal(*form, [&] {
//         guitest::key(guitest::window(*form), Qt::Key_Return);
//     });

#include <QApplication>
#include <QMessageBox>
#include <QString>
#include <functional>
#include <memory>

#include "forms.h"
#include "prompter.h"
#include "stdctrls.h"

namespace pellix::guitest {

// The process's QApplication (made once; the tests run with QT_QPA_PLATFORM=offscreen).
QApplication& app();

// Runs the action once the event loop next runs, e.g. inside a modal show started right after.
// Failures and exceptions inside it are reported to the running test.
void later(std::function<void()> action);

// Processes events until the condition holds or the time is up; returns the condition.
bool waitFor(const std::function<bool()>& condition, int timeoutMs = 5000);

// Runs form.ShowModal() with the action queued inside it. A modal loop still running after
// timeoutMs fails the test and is ended with mrCancel, so a broken test never hangs.
int showModal(vcl::TForm& form, std::function<void()> action, int timeoutMs = 10000);

// Makes a shown window the active one, as a window manager does. (The offscreen platform
// activates a window only the first time it is shown; showModal does this for its form.)
void activate(QWidget* window);

// The form's window, and widgets by objectName.
QWidget* window(vcl::TForm& form);
QWidget* findWidget(const QString& objectName);  // in any top-level window, visible or not
QWidget* waitForVisible(const QString& objectName, int timeoutMs = 5000);
// The message box being shown (a modal QMessageBox), waiting for it to appear.
QMessageBox* waitForMessageBox(int timeoutMs = 5000);
// The button of a box by its answer name ("OK", "Cancel", "Yes", ...).
QAbstractButton* boxButton(QMessageBox* box, const char* name);

// A key as the user types it: to the window's focused widget when given a window.
void key(QWidget* target, Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
// Text as the user types it, key by key, into the widget (or the window's focused widget).
void typeText(QWidget* target, const QString& text);
// A left click in the middle of the widget.
void click(QWidget* target);
// Clicks on a row of a list control, with modifiers for Ctrl/Shift selection.
void clickRow(vcl::TCustomListBox& list, int row, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
void doubleClickRow(vcl::TCustomListBox& list, int row);
// Closes a window as its close box does.
void closeBox(QWidget* window);

// A fresh vcl::Application for the life of the scope; the previous one is put back.
class ApplicationScope {
  public:
    ApplicationScope();
    ~ApplicationScope();
    ApplicationScope(const ApplicationScope&) = delete;
    ApplicationScope& operator=(const ApplicationScope&) = delete;

  private:
    vcl::TApplication* previous_;
    std::string title_;
};

// The real Qt boxes as the process's prompter for the life of the scope.
class QtPrompterScope {
  public:
    QtPrompterScope();
    ~QtPrompterScope();
    QtPrompterScope(const QtPrompterScope&) = delete;
    QtPrompterScope& operator=(const QtPrompterScope&) = delete;

  private:
    std::unique_ptr<Prompter> previous_;
};

}  // namespace pellix::guitest
