// SPDX-License-Identifier: GPL-3.0-or-later
// MessageDlg, ShowMessage, the Windows message box and the exception box: the exact prompt each
// one makes, and what each answer comes back as.

#include "src/vcl/dialogs.h"

#include "src/vcl/box_text.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "src/vcl/forms.h"
#include "tests/vcl/gui_test_util.h"
#include "tests/support/scripted_prompter.h"
#include "src/platform/windows_calls.h"

namespace {

using namespace vcl;
using pellix::Prompt;
using pellix::PromptAnswer;
using pellix::PromptButton;
using pellix::PromptIcon;
using pellix::PromptKind;
using pellix::test::PrompterScope;

// One row of the MessageDlg table: the arguments of the call and the prompt it must make. buttons
// is a set and forgets the order it was filled in, while shown is a vector and so fixes the order
// on the screen.
struct DlgCase {
    TMsgDlgType type;
    TMsgDlgButtons buttons;
    std::string caption;
    PromptIcon icon;
    std::vector<PromptButton> shown;
};

TEST(MessageDlg, TypeGivesCaptionAndIconAndButtonsComeInTheVclOrder) {
    // Several rows fill the set in another order than the dialog shows. The second puts in mbNo
    // before mbYes and still expects Yes, No; the fourth puts in Ignore, Retry, Abort and expects
    // Abort, Retry, Ignore. A new row should keep that mismatch, or it no longer tests the order.
    const std::vector<DlgCase> cases = {
        {mtInformation,
         TMsgDlgButtons() << mbOK,
         "Information",
         PromptIcon::Information,
         {PromptButton::Ok}},
        {mtWarning,
         TMsgDlgButtons() << mbNo << mbYes,
         "Warning",
         PromptIcon::Warning,
         {PromptButton::Yes, PromptButton::No}},
        {mtError,
         TMsgDlgButtons() << mbCancel << mbOK,
         "Error",
         PromptIcon::Error,
         {PromptButton::Ok, PromptButton::Cancel}},
        {mtError,
         TMsgDlgButtons() << mbIgnore << mbRetry << mbAbort,
         "Error",
         PromptIcon::Error,
         {PromptButton::Abort, PromptButton::Retry, PromptButton::Ignore}},
        {mtInformation,
         TMsgDlgButtons() << mbYesToAll << mbNoToAll << mbNo << mbYes,
         "Information",
         PromptIcon::Information,
         {PromptButton::Yes, PromptButton::No, PromptButton::NoToAll, PromptButton::YesToAll}},
        {mtConfirmation,
         mbYesNoCancel,
         "Confirm",
         PromptIcon::Question,
         {PromptButton::Yes, PromptButton::No, PromptButton::Cancel}},
    };
    for (const auto& c : cases) {
        // The scope is made anew in each pass, so a row's expectation is set up and met apart from
        // the others.
        PrompterScope script;
        // The scripted answer is Ok in every row, even where the dialog shows no OK button,
        // because this test is about the prompt and not the answer. That is why mrOk is the result
        // throughout.
        script->expect(Prompt{PromptKind::MessageDlg, c.caption, "Some text", c.icon, c.shown},
                       PromptAnswer::Ok);
        EXPECT_EQ(MessageDlg("Some text", c.type, c.buttons, 0), mrOk) << c.caption;
    }
}

TEST(MessageDlg, EachAnswerIsItsModalResultAndTheCloseBoxIsCancel) {
    // The results are written as numbers, not as mr constants, so that a constant whose value
    // changes fails here. The values skip 8, and Closed shares 2 with Cancel.
    const std::vector<std::pair<PromptAnswer, int>> answers = {
        {PromptAnswer::Ok, 1},    {PromptAnswer::Cancel, 2}, {PromptAnswer::Abort, 3},
        {PromptAnswer::Retry, 4}, {PromptAnswer::Ignore, 5}, {PromptAnswer::Yes, 6},
        {PromptAnswer::No, 7},    {PromptAnswer::NoToAll, 9}, {PromptAnswer::YesToAll, 10},
        {PromptAnswer::Closed, 2},
    };
    for (auto [answer, result] : answers) {
        PrompterScope script;
        // The dialog shows Yes and No for every answer, so the last row also proves that closing a
        // dialog without a Cancel button still gives 2.
        script->expectDialog(PromptIcon::Error, "Replace?", {PromptButton::Yes, PromptButton::No},
                             answer);
        EXPECT_EQ(MessageDlg("Replace?", mtError, TMsgDlgButtons() << mbYes << mbNo, 0), result)
            << pellix::answerName(answer);
    }
}

TEST(MessageDlg, CustomTypeHasTheApplicationTitleAndNoIcon) {
    pellix::guitest::ApplicationScope app;
    Application->Title = "PellixLock";
    PrompterScope script;
    // mtCustom has no caption of its own, so the title set above must turn up as the prompt's
    // caption. The result of the call is not looked at.
    script->expect(
        Prompt{PromptKind::MessageDlg, "PellixLock", "x", PromptIcon::None, {PromptButton::Ok}});
    MessageDlg("x", mtCustom, TMsgDlgButtons() << mbOK, 0);
}

TEST(ShowMessage, HasTheApplicationTitleOkAndNoIcon) {
    pellix::guitest::ApplicationScope app;
    Application->Title = "PellixLock";
    // The expectation below is given the text alone, so the title is checked here through the
    // function that reads it.
    EXPECT_EQ(pellix::applicationTitle(), "PellixLock");
    PrompterScope script;
    script->expectShowMessage("Secure Application is running");
    ShowMessage("Secure Application is running");
}

// A box's lines end at blanks and after a path's separators, never inside a name; a name wider
// than the box keeps its line to itself. Measured here one unit a character, 20 to a line.
TEST(BoxText, BreaksBetweenAPathsFoldersAndKeepsEachNameWhole) {
    // In the first case "File E:\secure\" takes 15 units and "reports\" would bring it to 23, over
    // the limit of 20, so the line ends after the separator. A blank at a break is replaced by the
    // line end, while a separator stays on the upper line. Line ends and double blanks already in
    // the text are kept.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"File E:\\secure\\reports\\2024\\summary.doc.lkf encrypt failed!",
         "File E:\\secure\\\nreports\\2024\\\nsummary.doc.lkf\nencrypt failed!"},
        {"far/away/and/farther/still.txt", "far/away/and/\nfarther/still.txt"},
        {"C:\\averyveryverylongfoldername\\x.txt", "C:\\\naveryveryverylongfoldername\\\nx.txt"},
        {"one two three four five six", "one two three four\nfive six"},
        {"Its own\nlines  stay.", "Its own\nlines  stay."},
        {"Short.", "Short."},
    };
    for (const auto& [text, lines] : cases)
        EXPECT_EQ(vcl::detail::breakBoxText(text, 20,
                                            [](const std::string& s) {
                                                // size() counts bytes, which equal characters here
                                                // because the sample texts are plain ASCII.
                                                return static_cast<int>(s.size());
                                            }),
                  lines)
            << text;
}

// One row of the message box table: flags goes into the call, answer is what the scripted user
// does, and result is the id the caller must get back.
struct BoxCase {
    unsigned flags;
    PromptIcon icon;
    std::vector<PromptButton> buttons;
    PromptAnswer answer;
    int result;
};

TEST(MessageBoxA, FlagsGiveIconAndButtonsAndAnswersComeBackAsIds) {
    using win::MB_ICONERROR, win::MB_ICONINFORMATION, win::MB_ICONWARNING, win::MB_OK,
        win::MB_OKCANCEL;
    // What closing the box returns depends on its buttons. With MB_OKCANCEL it is IDCANCEL, but a
    // box with OK alone has no Cancel to report and returns IDOK. MessageDlg differs: there the
    // close box gives the cancel result even when only Yes and No are shown.
    const std::vector<BoxCase> cases = {
        {MB_OKCANCEL,
         PromptIcon::None,
         {PromptButton::Ok, PromptButton::Cancel},
         PromptAnswer::Ok,
         win::IDOK},
        {MB_OKCANCEL,
         PromptIcon::None,
         {PromptButton::Ok, PromptButton::Cancel},
         PromptAnswer::Cancel,
         win::IDCANCEL},
        {MB_OKCANCEL,
         PromptIcon::None,
         {PromptButton::Ok, PromptButton::Cancel},
         PromptAnswer::Closed,
         win::IDCANCEL},
        {MB_OK | MB_ICONINFORMATION,
         PromptIcon::Information,
         {PromptButton::Ok},
         PromptAnswer::Ok,
         win::IDOK},
        {MB_OK | MB_ICONERROR,
         PromptIcon::Error,
         {PromptButton::Ok},
         PromptAnswer::Closed,
         win::IDOK},
        {MB_OK | MB_ICONWARNING,
         PromptIcon::Warning,
         {PromptButton::Ok},
         PromptAnswer::Ok,
         win::IDOK},
        {MB_OK, PromptIcon::None, {PromptButton::Ok}, PromptAnswer::Ok, win::IDOK},
    };
    for (const auto& c : cases) {
        PrompterScope script;
        // The expectation takes the caption first and the text second, while MessageBoxA below
        // takes the text first. Swapping one pair without the other makes every row fail.
        script->expectMessageBox("Info", "Please plug in Pellix!", c.icon, c.buttons, c.answer);
        EXPECT_EQ(win::MessageBoxA(nullptr, "Please plug in Pellix!", "Info", c.flags), c.result)
            << "flags " << c.flags << " answer " << pellix::answerName(c.answer);
    }
}

TEST(Application, MessageBoxIsTheWindowsBox) {
    pellix::guitest::ApplicationScope app;
    PrompterScope script;
    script->expectMessageBox("", "Unable to access drive F", PromptIcon::None, {PromptButton::Ok});
    EXPECT_EQ(Application->MessageBox("Unable to access drive F", "", win::MB_OK), win::IDOK);
}

TEST(Application, ExceptionBoxHasTitleErrorIconAndOkAndEndsTheMessageWithAFullStop) {
    pellix::guitest::ApplicationScope app;
    Application->Title = "PellixLock";
    // A full stop is added only where the message lacks an ending: "Unable to access drive F"
    // gains one, while texts that already end in a full stop or an exclamation mark stay as they
    // are.
    const std::vector<std::pair<std::string, std::string>> texts = {
        {"Cannot create C:\\Temp\\ directory.", "Cannot create C:\\Temp\\ directory."},
        {"Unable to access drive F", "Unable to access drive F."},
        {"Done!", "Done!"},
        {"", ""},
    };
    for (auto& [message, shown] : texts) {
        PrompterScope script;
        script->expectException(shown);
        Exception e(message);
        Application->ShowException(&e);
    }
}

TEST(Application, HandleExceptionShowsVclAndStandardExceptions) {
    pellix::guitest::ApplicationScope app;
    Application->Title = "PellixLock";
    PrompterScope script;
    // The two expectations are in the order of the throws below. EInOutError(21) gives the message
    // "I/O error 21" and the standard exception gives its what() text, and both receive the added
    // full stop.
    script->expectException("I/O error 21.").expectException("disk on fire.");
    try {
        throw EInOutError(21);
    } catch (...) {
        // The argument is the sender slot and carries no exception, so the method has to find the
        // one being handled. The call therefore belongs inside the catch block.
        Application->HandleException(nullptr);
    }
    try {
        throw std::runtime_error("disk on fire");
    } catch (...) {
        Application->HandleException(nullptr);
    }
    Application->HandleException(nullptr);  // outside a catch block: nothing to show
}

}  // namespace
