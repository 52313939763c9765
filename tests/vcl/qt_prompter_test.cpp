// The real Qt boxes: what they show, and how buttons, Enter, Esc and the close box answer.

#include "qt_prompter.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include "dialogs.h"
#include "gui_test_util.h"

namespace {

using pellix::Prompt;
using pellix::PromptAnswer;
using pellix::PromptButton;
using pellix::PromptIcon;
using pellix::PromptKind;
namespace guitest = pellix::guitest;

// Asks through the Qt prompter while `act` works the box; a box still open after ten seconds
// fails the test and is shut.
PromptAnswer ask(const Prompt& p, std::function<void(QMessageBox*)> act) {
    guitest::app();
    // Scheduled before the prompter is called, because ask() blocks in the box's own event loop
    // and the lambda runs inside that loop.
    guitest::later([act = std::move(act)] {
        QMessageBox* box = guitest::waitForMessageBox();
        // A failed ASSERT leaves just this lambda, which keeps act from being called with null.
        ASSERT_NE(box, nullptr) << "no box was shown";
        act(box);
    });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] {
        ADD_FAILURE() << "the box was still open";
        // Ending the box lets the blocked ask() below return, so the test fails instead of
        // hanging.
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) box->done(0);
    });
    watchdog.start(10000);
    PromptAnswer a = vcl::QtPrompter().ask(p);
    watchdog.stop();
    return a;
}

const std::vector<PromptButton> yesNo{PromptButton::Yes, PromptButton::No};
const std::vector<PromptButton> okCancel{PromptButton::Ok, PromptButton::Cancel};
const std::vector<PromptButton> ok{PromptButton::Ok};

TEST(QtPrompter, ShowsCaptionPlainTextIconAndTheButtonsInOrder) {
    // The "<b>" in the text is deliberate input: Qt's automatic detection would take it for markup
    // and swallow it, so the test demands the plain format and the unchanged text.
    Prompt p{PromptKind::MessageDlg,
             "Warning",
             "File E:\\a <b>.txt exists, replace it?",
             PromptIcon::Warning,
             {PromptButton::Yes, PromptButton::No, PromptButton::Cancel}};
    PromptAnswer a = ask(p, [](QMessageBox* box) {
        EXPECT_EQ(box->windowTitle(), "Warning");
        EXPECT_EQ(box->text(), "File E:\\a <b>.txt exists, replace it?");
        EXPECT_EQ(box->textFormat(), Qt::PlainText);
        EXPECT_EQ(box->icon(), QMessageBox::Warning);
        QList<QAbstractButton*> b = box->buttons();
        // If this fails, the lambda ends with the box still open, and the watchdog in ask() shuts
        // it after ten seconds.
        ASSERT_EQ(b.size(), 3);
        QAbstractButton* yes = guitest::boxButton(box, "Yes");
        QAbstractButton* no = guitest::boxButton(box, "No");
        QAbstractButton* cancel = guitest::boxButton(box, "Cancel");
        ASSERT_TRUE(yes && no && cancel);
        EXPECT_EQ(yes->text(), "&Yes");
        // Compares positions on screen, since the order of the button list says nothing about the
        // layout.
        EXPECT_LT(yes->x(), no->x());
        EXPECT_LT(no->x(), cancel->x());
        guitest::click(no);
    });
    EXPECT_EQ(a, PromptAnswer::No);
}

// The order of the buttons is part of a case: with Cancel before Ok, Enter gives Ok in a
// MessageDlg but Cancel, the first button, in a MessageBox.
struct KeyCase {
    PromptKind kind;
    std::vector<PromptButton> buttons;
    Qt::Key key;
    PromptAnswer expected;  // Closed here: the key does nothing, and the first button is clicked
};

TEST(QtPrompter, EnterAndEscAnswerAsOnWindows) {
    // Esc takes Cancel where there is one and a lone Ok otherwise. With Yes and No the kinds
    // differ: MessageDlg answers No, while MessageBox ignores the key.
    const std::vector<KeyCase> cases = {
        {PromptKind::MessageDlg, yesNo, Qt::Key_Escape, PromptAnswer::No},
        {PromptKind::MessageDlg, okCancel, Qt::Key_Escape, PromptAnswer::Cancel},
        {PromptKind::MessageDlg, ok, Qt::Key_Escape, PromptAnswer::Ok},
        {PromptKind::MessageDlg, yesNo, Qt::Key_Return, PromptAnswer::Yes},
        {PromptKind::MessageDlg,
         {PromptButton::Cancel, PromptButton::Ok},
         Qt::Key_Return,
         PromptAnswer::Ok},
        {PromptKind::MessageBox, okCancel, Qt::Key_Escape, PromptAnswer::Cancel},
        {PromptKind::MessageBox, ok, Qt::Key_Escape, PromptAnswer::Ok},
        {PromptKind::MessageBox, yesNo, Qt::Key_Escape, PromptAnswer::Closed},
        {PromptKind::MessageBox,
         {PromptButton::Cancel, PromptButton::Ok},
         Qt::Key_Return,
         PromptAnswer::Cancel},
        {PromptKind::ShowMessage, ok, Qt::Key_Escape, PromptAnswer::Ok},
        {PromptKind::Exception, ok, Qt::Key_Return, PromptAnswer::Ok},
    };
    for (const auto& c : cases) {
        Prompt p{c.kind, "Caption", "Text", PromptIcon::None, c.buttons};
        PromptAnswer a = ask(p, [&](QMessageBox* box) {
            QTest::keyClick(box, c.key);
            if (c.expected == PromptAnswer::Closed) {
                // Gives the box time to react, so that a box which closes late is caught by the
                // check below.
                QTest::qWait(50);
                EXPECT_TRUE(box->isVisible()) << "the key should have done nothing";
                // The box is still open and ask() is still blocked, so something has to answer it.
                guitest::click(box->buttons().first());
            }
        });
        // Closed is a marker in the table and not the answer that comes back: that case has Yes
        // and No, and the click on the first button yields Yes.
        PromptAnswer want = c.expected == PromptAnswer::Closed ? PromptAnswer::Yes : c.expected;
        EXPECT_EQ(a, want) << "kind " << static_cast<int>(c.kind) << " key " << c.key;
    }
}

TEST(QtPrompter, CloseBoxAnswersClosedWhereTheBoxHasOne) {
    struct CloseCase {
        PromptKind kind;
        std::vector<PromptButton> buttons;
        // False where the box must ignore its close box; the test then has to end it with a
        // button.
        bool closes;
    };
    // The one box that stays open is the MessageBox with Yes and No, which has neither Cancel nor
    // a lone Ok. A MessageDlg with the same buttons does close.
    const std::vector<CloseCase> cases = {
        {PromptKind::MessageDlg, yesNo, true}, {PromptKind::MessageBox, okCancel, true},
        {PromptKind::MessageBox, ok, true},    {PromptKind::MessageBox, yesNo, false},
        {PromptKind::ShowMessage, ok, true},   {PromptKind::Exception, ok, true},
    };
    for (const auto& c : cases) {
        Prompt p{c.kind, "Caption", "Text", PromptIcon::Error, c.buttons};
        PromptAnswer a = ask(p, [&](QMessageBox* box) {
            guitest::closeBox(box);
            if (!c.closes) {
                QTest::qWait(50);
                EXPECT_TRUE(box->isVisible()) << "a box without Cancel keeps its close box shut";
                // No is used as the way out because it differs from Closed, so the answer shows
                // which of the two ended the box.
                guitest::click(guitest::boxButton(box, "No"));
            }
        });
        EXPECT_EQ(a, c.closes ? PromptAnswer::Closed : PromptAnswer::No)
            << "kind " << static_cast<int>(c.kind);
    }
}

TEST(QtPrompter, MessageDlgThroughTheQtBoxGivesTheModalResult) {
    guitest::QtPrompterScope qt;
    // Queued first, because MessageDlg does not return until the box is answered.
    guitest::later([] {
        QMessageBox* box = guitest::waitForMessageBox();
        ASSERT_NE(box, nullptr);
        // The call below passes no caption, so both the title and the icon checked here follow
        // from mtError.
        EXPECT_EQ(box->windowTitle(), "Error");
        EXPECT_EQ(box->icon(), QMessageBox::Critical);
        // With both Ok and Cancel present Esc means Cancel, which MessageDlg hands back as
        // mrCancel.
        guitest::key(box, Qt::Key_Escape);
    });
    EXPECT_EQ(vcl::MessageDlg("Please insert SD/MMC card!", vcl::mtError,
                              vcl::TMsgDlgButtons() << vcl::mbOK << vcl::mbCancel, 0),
              vcl::mrCancel);
}

}  // namespace
