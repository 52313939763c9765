// SPDX-License-Identifier: GPL-3.0-or-later
// The system's own boxes: what they show, and how buttons, Enter, Esc and the close box answer.

#include "src/vcl/system_prompter.h"

#include <gtest/gtest.h>

#include <sstream>

#include "src/vcl/dialogs.h"
#include "tests/vcl/gui_test_util.h"

namespace {

using pellix::Prompt;
using pellix::PromptAnswer;
using pellix::PromptButton;
using pellix::PromptIcon;
using pellix::PromptKind;
namespace guitest = pellix::guitest;
using Names = std::vector<std::string>;

// Asks through the system prompter while `act` works the box; a box still open after ten
// seconds fails the test and is shut.
PromptAnswer ask(const Prompt& p, std::function<void(const guitest::ShownBox&)> act) {
    // The call to ask at the end blocks until the box is answered, so the action is queued
    // beforehand and runs from inside the box's own message loop. Queued any later, it would never
    // get the chance to press anything.
    guitest::app();
    guitest::later([act = std::move(act)] {
        std::optional<guitest::ShownBox> box = guitest::waitForBox();
        // The assertion leaves only this lambda. The blocked ask goes on, and it is the watchdog
        // that then ends it.
        ASSERT_TRUE(box) << "no box was shown";
        act(*box);
    });
    // Lives until ask has returned, and its destructor takes the timer away, so an answered box
    // never sets it off. When it does fire, shutting the boxes lets ask return: the test fails
    // instead of hanging.
    guitest::Watchdog watchdog(10000, [] {
        ADD_FAILURE() << "the box was still open";
        guitest::dismissBoxes();
    });
    return vcl::SystemPrompter()->ask(p);
}

// A set without Cancel, which is where the kinds of box part ways in the tests below: a MessageDlg
// still takes Esc as No and can be closed, while a MessageBox ignores both.
const std::vector<PromptButton> yesNo{PromptButton::Yes, PromptButton::No};
const std::vector<PromptButton> okCancel{PromptButton::Ok, PromptButton::Cancel};
const std::vector<PromptButton> ok{PromptButton::Ok};
// A question asked once for each of several files.
const std::vector<PromptButton> yesNoToAll{PromptButton::Yes, PromptButton::No,
                                           PromptButton::NoToAll, PromptButton::YesToAll};

TEST(SystemPrompter, ShowsCaptionPlainTextIconAndTheButtonsInOrder) {
    // The backslash and the "<b>" are there to show that the text is taken literally: a box that
    // read escapes or markup would show something else than the string passed in.
    Prompt p{PromptKind::MessageDlg,
             "Warning",
             "File E:\\a <b>.txt exists, replace it?",
             PromptIcon::Warning,
             {PromptButton::Yes, PromptButton::No, PromptButton::Cancel}};
    PromptAnswer a = ask(p, [](const guitest::ShownBox& box) {
        EXPECT_EQ(box.caption, "Warning");
        EXPECT_EQ(box.text, "File E:\\a <b>.txt exists, replace it?");
        EXPECT_EQ(box.icon, PromptIcon::Warning);
        // The names stand for what each button answers, the labels are the captions with '&'
        // before the accelerator letter. Both lists run from left to right as on the screen, so
        // they check the order too.
        EXPECT_EQ(box.buttons, (Names{"Yes", "No", "Cancel"}));
        EXPECT_EQ(box.labels, (Names{"&Yes", "&No", "Cancel"}));
        guitest::pressBoxButton("No");
    });
    EXPECT_EQ(a, PromptAnswer::No);
}

// The answers for every file are buttons like the others, with the VCL's words and keys.
TEST(SystemPrompter, AnswersForAllFilesAreButtonsOfTheirOwn) {
    for (auto [name, answer] : {std::pair{"Yes to All", PromptAnswer::YesToAll},
                                std::pair{"No to All", PromptAnswer::NoToAll}}) {
        Prompt p{PromptKind::MessageDlg, "Information",
                 "File C:\\a.txt: Encryption was a success! Would you like to delete the source "
                 "file?",
                 PromptIcon::Information, yesNoToAll};
        // The name is copied into a string of the lambda's own, as a structured binding cannot be
        // captured directly before C++20.
        PromptAnswer a = ask(p, [name = std::string(name)](const guitest::ShownBox& box) {
            EXPECT_EQ(box.buttons, (Names{"Yes", "No", "No to All", "Yes to All"}));
            EXPECT_EQ(box.labels, (Names{"&Yes", "&No", "N&o to All", "Yes to &All"}));
            guitest::pressBoxButton(name);
        });
        EXPECT_EQ(a, answer) << name;
    }
}

// A long path is broken between its folders on the screen, each name whole, in the VCL's boxes
// and in the system's own alike.
TEST(SystemPrompter, ALongPathBreaksBetweenItsFolders) {
    // The path grows to 303 characters without a single space: 9 for the start, 278 for twelve
    // folders with their backslashes, 16 for the file. Breaking at spaces alone could therefore
    // not wrap it.
    std::string path = "E:\\secure";
    std::vector<std::string> names;
    for (int i = 0; i < 12; ++i) {
        names.push_back("folder" + std::to_string(i) + "-of-the-reports");
        path += "\\" + names.back();
    }
    names.push_back("summary.doc.lkf");
    path += "\\" + names.back();
    const std::string text = "File " + path + " encrypt failed!";
    for (PromptKind kind : {PromptKind::MessageDlg, PromptKind::MessageBox}) {
        Prompt p{kind, "Error", text, PromptIcon::Error, ok};
        ask(p, [&](const guitest::ShownBox& box) {
            std::vector<std::string> lines;
            std::stringstream shown(box.text);
            for (std::string line; std::getline(shown, line);) lines.push_back(line);
            // At least three lines, that is two breaks or more; otherwise the loop below would
            // have next to nothing to check.
            EXPECT_GT(lines.size(), 2u) << box.text;
            // Looks at each break as a pair of lines. The upper one has to end in the backslash
            // after a folder, or the lower one has to begin with "encrypt", which is the ordinary
            // break at the space behind the path.
            for (std::size_t i = 0; i + 1 < lines.size(); ++i)
                EXPECT_TRUE(lines[i].back() == '\\' || lines[i + 1].rfind("encrypt", 0) == 0)
                    << box.text;
            // A break inside a name would put a newline into it, and the search for the whole name
            // would then fail.
            for (const std::string& name : names)
                EXPECT_NE(box.text.find(name), std::string::npos) << name << " broken:\n"
                                                                  << box.text;
            guitest::pressBoxButton("OK");
        });
    }
}

struct KeyCase {
    PromptKind kind;
    std::vector<PromptButton> buttons;
    std::uint16_t key;
    PromptAnswer expected;  // Closed here: the key does nothing, and the first button is pressed
};

TEST(SystemPrompter, EnterAndEscAnswerAsOnWindows) {
    using guitest::kEscape;
    using guitest::kReturn;
    // Enter and Esc depend on the kind as well as on the buttons. With Cancel placed before OK,
    // Enter gives Ok in a MessageDlg but Cancel, the first button, in a MessageBox. With Yes and
    // No alone, Esc gives No in a MessageDlg and nothing in a MessageBox.
    const std::vector<KeyCase> cases = {
        {PromptKind::MessageDlg, yesNo, kEscape, PromptAnswer::No},
        {PromptKind::MessageDlg, okCancel, kEscape, PromptAnswer::Cancel},
        {PromptKind::MessageDlg, ok, kEscape, PromptAnswer::Ok},
        {PromptKind::MessageDlg, yesNo, kReturn, PromptAnswer::Yes},
        // Neither key answers for the files still to come.
        {PromptKind::MessageDlg, yesNoToAll, kEscape, PromptAnswer::No},
        {PromptKind::MessageDlg, yesNoToAll, kReturn, PromptAnswer::Yes},
        {PromptKind::MessageDlg, {PromptButton::Cancel, PromptButton::Ok}, kReturn, PromptAnswer::Ok},
        {PromptKind::MessageBox, okCancel, kEscape, PromptAnswer::Cancel},
        {PromptKind::MessageBox, ok, kEscape, PromptAnswer::Ok},
        {PromptKind::MessageBox, yesNo, kEscape, PromptAnswer::Closed},
        {PromptKind::MessageBox,
         {PromptButton::Cancel, PromptButton::Ok},
         kReturn,
         PromptAnswer::Cancel},
        {PromptKind::ShowMessage, ok, kEscape, PromptAnswer::Ok},
        {PromptKind::Exception, ok, kReturn, PromptAnswer::Ok},
    };
    for (const auto& c : cases) {
        Prompt p{c.kind, "Caption", "Text", PromptIcon::None, c.buttons};
        PromptAnswer a = ask(p, [&](const guitest::ShownBox& box) {
            guitest::boxKey(c.key);
            if (c.expected == PromptAnswer::Closed) {
                // waitFor handles messages while it waits, so the key has 50 ms to take effect.
                // False means that the box is still there, which is the wanted outcome.
                EXPECT_FALSE(guitest::waitFor([] { return !guitest::boxShown(); }, 50))
                    << "the key should have done nothing";
                // The box is still blocking ask, so it has to be ended by a button.
                guitest::pressBoxButton(box.buttons.front());
            }
        });
        // Closed is only a marker in this table. The one row that has it offers Yes and No, and
        // pressing the first of them makes the answer Yes.
        PromptAnswer want = c.expected == PromptAnswer::Closed ? PromptAnswer::Yes : c.expected;
        EXPECT_EQ(a, want) << "kind " << static_cast<int>(c.kind) << " key " << c.key;
    }
}

TEST(SystemPrompter, CloseBoxAnswersClosedWhereTheBoxHasOne) {
    struct CloseCase {
        PromptKind kind;
        std::vector<PromptButton> buttons;
        // False where the close box must do nothing; the test then ends the box with its No
        // button.
        bool closes;
    };
    const std::vector<CloseCase> cases = {
        {PromptKind::MessageDlg, yesNo, true}, {PromptKind::MessageBox, okCancel, true},
        {PromptKind::MessageBox, ok, true},    {PromptKind::MessageBox, yesNo, false},
        {PromptKind::ShowMessage, ok, true},   {PromptKind::Exception, ok, true},
    };
    for (const auto& c : cases) {
        Prompt p{c.kind, "Caption", "Text", PromptIcon::Error, c.buttons};
        PromptAnswer a = ask(p, [&](const guitest::ShownBox&) {
            guitest::closeOpenBox();
            if (!c.closes) {
                EXPECT_FALSE(guitest::waitFor([] { return !guitest::boxShown(); }, 50))
                    << "a box without Cancel keeps its close box shut";
                guitest::pressBoxButton("No");
            }
        });
        // Unlike in the key table, Closed is a real answer here: OK and Cancel boxes report it
        // too, rather than Cancel, so a caller can tell the close box from the button.
        EXPECT_EQ(a, c.closes ? PromptAnswer::Closed : PromptAnswer::No)
            << "kind " << static_cast<int>(c.kind);
    }
}

TEST(SystemPrompter, MessageDlgThroughTheSystemBoxGivesTheModalResult) {
    guitest::SystemPrompterScope boxes;
    guitest::later([] {
        std::optional<guitest::ShownBox> box = guitest::waitForBox();
        ASSERT_TRUE(box);
        EXPECT_EQ(box->caption, "Error");
        EXPECT_EQ(box->icon, PromptIcon::Error);
        guitest::boxKey(guitest::kEscape);
    });
    // The call blocks like ask does, so the Esc queued above arrives while the box is open. The
    // Cancel it chooses comes back as the VCL's modal result, not as a PromptAnswer.
    EXPECT_EQ(vcl::MessageDlg("Please insert SD/MMC card!", vcl::mtError,
                              vcl::TMsgDlgButtons() << vcl::mbOK << vcl::mbCancel, 0),
              vcl::mrCancel);
}

// The end of the session leaves no one to answer: the open box, and any asked for after, answer
// the choice that changes nothing, never a Yes.
TEST(SystemPrompter, TerminateAnswersEachBoxItsSafeChoice) {
    struct SafeCase {
        PromptKind kind;
        std::vector<PromptButton> buttons;
        PromptAnswer expected;
    };
    // Cancel goes before No when a box has both, as the row with Yes, No and Cancel shows. Without
    // Cancel it is No, with Abort, Retry and Ignore it is Abort, and a lone OK can only answer Ok.
    const std::vector<SafeCase> cases = {
        {PromptKind::MessageDlg, yesNo, PromptAnswer::No},
        {PromptKind::MessageDlg, yesNoToAll, PromptAnswer::No},
        {PromptKind::MessageDlg,
         {PromptButton::Yes, PromptButton::No, PromptButton::Cancel},
         PromptAnswer::Cancel},
        {PromptKind::MessageDlg, okCancel, PromptAnswer::Cancel},
        {PromptKind::MessageBox, yesNo, PromptAnswer::No},
        {PromptKind::MessageBox, okCancel, PromptAnswer::Cancel},
        {PromptKind::MessageBox,
         {PromptButton::Abort, PromptButton::Retry, PromptButton::Ignore},
         PromptAnswer::Abort},
        {PromptKind::ShowMessage, ok, PromptAnswer::Ok},
        {PromptKind::Exception, ok, PromptAnswer::Ok},
    };
    for (const auto& c : cases) {
        Prompt p{c.kind, "Caption", "Text", PromptIcon::Question, c.buttons};
        // Terminate leaves its mark on the application, as the second question below relies on, so
        // each case opens a scope of its own.
        guitest::ApplicationScope app;
        // No button is pressed: ending the application from within the box's loop has to be enough
        // to make ask return.
        PromptAnswer open = ask(p, [](const guitest::ShownBox&) { vcl::Application->Terminate(); });
        EXPECT_EQ(open, c.expected) << "open box, kind " << static_cast<int>(c.kind);
        EXPECT_FALSE(guitest::boxShown());

        // Nothing is queued to work a box this time. The question has to be answered without one,
        // and if a box did appear, only this watchdog would end the wait.
        guitest::Watchdog watchdog(10000, [] {
            ADD_FAILURE() << "a box was shown after the end";
            guitest::dismissBoxes();
        });
        EXPECT_EQ(vcl::SystemPrompter()->ask(p), c.expected)
            << "asked after, kind " << static_cast<int>(c.kind);
    }
    guitest::ApplicationScope app;
    guitest::SystemPrompterScope boxes;
    vcl::Application->Terminate();
    // The same rule one layer up: MessageDlg after Terminate returns mrNo for Yes and No without
    // any box having been worked.
    EXPECT_EQ(vcl::MessageDlg("File E:\\secure\\a.txt.lkf exists in secure directory, replace it?",
                              vcl::mtError, vcl::TMsgDlgButtons() << vcl::mbYes << vcl::mbNo, 0),
              vcl::mrNo);
}

}  // namespace
