// SPDX-License-Identifier: GPL-3.0-or-later
#include "src/vcl/qt/qt_prompter.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <algorithm>
#include <vector>

#include "src/vcl/box_text.h"
#include "src/vcl/forms.h"
#include "src/vcl/qt/qt_glue.h"
#include "src/vcl/system_prompter.h"
#include "src/vcl/widgetset.h"

namespace vcl {

namespace {
using pellix::Prompt;
using pellix::PromptAnswer;
using pellix::PromptButton;
using pellix::PromptKind;

// A message box that tells its close box from its Esc key, and takes neither where the box
// has no answer for them.
class Box : public QMessageBox {
  public:
    bool closable = true;
    bool escapable = true;
    bool closedByBox = false;

  protected:
    void closeEvent(QCloseEvent* e) override {
        if (!closable) {
            e->ignore();
            return;
        }
        closedByBox = true;
        e->accept();
        QDialog::done(0);
    }
    void keyPressEvent(QKeyEvent* e) override {
        if (e->matches(QKeySequence::Cancel) && !escapable) {
            e->accept();
            return;
        }
        QMessageBox::keyPressEvent(e);
    }
};

QString label(PromptButton b) {
    switch (b) {
        case PromptButton::Ok:
            return QStringLiteral("OK");
        case PromptButton::Cancel:
            return QStringLiteral("Cancel");
        case PromptButton::Yes:
            return QStringLiteral("&Yes");
        case PromptButton::No:
            return QStringLiteral("&No");
        case PromptButton::Abort:
            return QStringLiteral("&Abort");
        case PromptButton::Retry:
            return QStringLiteral("&Retry");
        case PromptButton::Ignore:
            return QStringLiteral("&Ignore");
        case PromptButton::NoToAll:
            return QStringLiteral("N&o to All");
        case PromptButton::YesToAll:
            return QStringLiteral("Yes to &All");
    }
    return {};
}

PromptAnswer answer(PromptButton b) {
    switch (b) {
        case PromptButton::Ok:
            return PromptAnswer::Ok;
        case PromptButton::Cancel:
            return PromptAnswer::Cancel;
        case PromptButton::Yes:
            return PromptAnswer::Yes;
        case PromptButton::No:
            return PromptAnswer::No;
        case PromptButton::Abort:
            return PromptAnswer::Abort;
        case PromptButton::Retry:
            return PromptAnswer::Retry;
        case PromptButton::Ignore:
            return PromptAnswer::Ignore;
        case PromptButton::NoToAll:
            return PromptAnswer::NoToAll;
        case PromptButton::YesToAll:
            return PromptAnswer::YesToAll;
    }
    return PromptAnswer::Closed;
}

QMessageBox::Icon icon(pellix::PromptIcon i) {
    switch (i) {
        case pellix::PromptIcon::None:
            return QMessageBox::NoIcon;
        case pellix::PromptIcon::Information:
            return QMessageBox::Information;
        case pellix::PromptIcon::Warning:
            return QMessageBox::Warning;
        case pellix::PromptIcon::Error:
            return QMessageBox::Critical;
        case pellix::PromptIcon::Question:
            return QMessageBox::Question;
    }
    return QMessageBox::NoIcon;
}

int find(const std::vector<PromptButton>& buttons, PromptButton b) {
    auto it = std::find(buttons.begin(), buttons.end(), b);
    return it == buttons.end() ? -1 : static_cast<int>(it - buttons.begin());
}

int firstOf(const std::vector<PromptButton>& buttons, std::initializer_list<PromptButton> choice) {
    for (PromptButton b : choice)
        if (int i = find(buttons, b); i >= 0) return i;
    return -1;
}
}  // namespace

PromptAnswer QtPrompter::ask(const Prompt& prompt) {
    detail::qtApp();
    // The session is ending: no one is left to answer, and the program is on its way out.
    if (Application && Application->Terminated) return pellix::safeAnswer(prompt);
    std::vector<PromptButton> buttons = prompt.buttons;
    if (buttons.empty()) buttons = {PromptButton::Ok};

    Box box;
    box.setWindowTitle(detail::qs(prompt.caption));
    box.setTextFormat(Qt::PlainText);
    {
        // Lines of at most this many pixels at 96 per inch, broken between a path's folders.
        constexpr int kTextWidth = 420;
        const QFontMetrics metrics(box.font());
        const std::u16string text = detail::qs(prompt.text).toStdU16String();
        const std::u16string lines = vcl::detail::breakBoxText(
            text, kTextWidth * ws::pixelsPerInch() / 96, [&](const std::u16string& piece) {
                return metrics.horizontalAdvance(QString::fromStdU16String(piece));
            });
        box.setText(QString::fromStdU16String(lines));
    }
    box.setIcon(icon(prompt.icon));

    std::vector<QPushButton*> widgets;
    for (PromptButton b : buttons) {
        // One role for all keeps them in the order given on every platform's button layout.
        QPushButton* w = box.addButton(label(b), QMessageBox::ActionRole);
        w->setObjectName(QString::fromLatin1(pellix::buttonName(b)));
        widgets.push_back(w);
    }

    int enter = 0;
    int escape = -1;
    switch (prompt.kind) {
        case PromptKind::MessageDlg:
            enter = std::max(
                0, firstOf(buttons, {PromptButton::Ok, PromptButton::Yes, PromptButton::Retry}));
            escape = firstOf(buttons, {PromptButton::Cancel, PromptButton::No, PromptButton::Ok});
            box.closable = true;
            break;
        case PromptKind::MessageBox:
            enter = 0;
            escape = find(buttons, PromptButton::Cancel);
            if (escape < 0 && buttons.size() == 1 && buttons[0] == PromptButton::Ok) escape = 0;
            box.closable = escape >= 0;
            break;
        case PromptKind::ShowMessage:
        case PromptKind::Exception:
            enter = std::max(0, find(buttons, PromptButton::Ok));
            escape = enter;
            box.closable = true;
            break;
    }
    box.escapable = escape >= 0;
    box.setDefaultButton(widgets[static_cast<std::size_t>(enter)]);
    if (escape >= 0) box.setEscapeButton(widgets[static_cast<std::size_t>(escape)]);
    if (!box.closable) box.setWindowFlag(Qt::WindowCloseButtonHint, false);

    // QDialog::exec would be a loop that Terminate cannot reach; the box runs in one of the
    // application's own, which Terminate ends with the rest.
    std::unique_ptr<ws::EventLoop> loop = ws::createEventLoop();
    bool finished = false;
    QObject::connect(&box, &QDialog::finished, [&] {
        finished = true;
        loop->quit();
    });
    box.setWindowModality(Qt::ApplicationModal);
    box.show();
    TApplication* app = Application;
    if (app) app->pushLoop(loop.get());
    while (!finished && !(app && app->Terminated)) loop->run();
    if (app) app->popLoop();
    if (!finished) {
        box.hide();
        return pellix::safeAnswer(prompt);
    }
    if (box.closedByBox) return PromptAnswer::Closed;
    QAbstractButton* clicked = box.clickedButton();
    for (std::size_t i = 0; i < widgets.size(); ++i)
        if (widgets[i] == clicked) return answer(buttons[i]);
    return PromptAnswer::Closed;
}

std::unique_ptr<pellix::Prompter> SystemPrompter() {
    return std::make_unique<QtPrompter>();
}

}  // namespace vcl
