// SPDX-License-Identifier: GPL-3.0-or-later
#include "src/dialogs/password_dialog.h"

#include <cstring>

#include "tests/dialogs/dialogs_fixture.h"
#include "tests/support/host_kind.h"

namespace pellix::test {
namespace {

using Icon = PromptIcon;

class PasswordDialog : public DialogTest {
protected:
    TPasswordDlg& make(std::uint8_t verifyNeeded) {
        dialog.reset(vcl::Create<TPasswordDlg>(nullptr));
        dialog->verifyPasswordNeeded(verifyNeeded);
        return *dialog;
    }
    // One press of OK with these texts, as the handler sees it.
    std::uint8_t press(const std::string& typed, const std::string& again = "") {
        dialog->password->Text = typed;
        dialog->verify->Text = again;
        dialog->OKBtnClick(nullptr);
        EXPECT_EQ(dialog->ModalResult.get(), vcl::mrOk);
        return dialog->isPasswordOK();
    }
    std::unique_ptr<TPasswordDlg> dialog;
};

TEST_F(PasswordDialog, LengthRulesCountBytesAndTrimNothing) {
    struct Case {
        std::string typed;
        const char* refusal;  // nullptr: passes the rules
        Icon icon;
    } cases[] = {
        {"", "Empty password, please type again!", Icon::Information},
        {"abc", "Password is too short, minimum 4 chars!", Icon::Information},
        {"abcd", nullptr, Icon::None},
        {"    ", nullptr, Icon::None},
        {"0123456789abcdef", nullptr, Icon::None},
        {"0123456789abcdefg", "Password is too long, maximum 16 chars!", Icon::Information},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.typed);
        make(1);
        reportMismatch = 7;  // the rules leave it alone
        if (c.refusal) expectError(c.refusal, c.icon);
        EXPECT_EQ(press(c.typed, c.typed), c.refusal ? 0 : 1);
        EXPECT_EQ(reportMismatch, c.refusal ? 7 : 1);
        if (!c.refusal) {
            EXPECT_EQ(std::string(workingPassword), c.typed);
        }
        script->verifyDone();
    }
}

// What the user types is counted and kept in the PC's code page: one byte a character in
// cp1252, two for kana in cp932, as the Windows program counts them.
TEST_F(PasswordDialog, TypedPasswordsAreCountedAndKeptInTheCodePage) {
    const char* cannotStore =
        "Password has characters that this system cannot store, please type again!";
    struct Case {
        unsigned codePage;
        const char* typed;  // UTF-8, as typed
        const char* refusal;
        const char* kept;  // the code-page bytes of workingPassword
    } cases[] = {
        {1252, "äöüßäöüßä", nullptr, "\xE4\xF6\xFC\xDF\xE4\xF6\xFC\xDF\xE4"},
        {1252, "pässwort", nullptr, "p\xE4sswort"},
        {1252, "äöüßäöüßäöüßäöüßä", "Password is too long, maximum 16 chars!", ""},
        {1252, "äöü", "Password is too short, minimum 4 chars!", ""},
        {932, "ひみつ", nullptr, "\x82\xD0\x82\xDD\x82\xC2"},
        {932, "ひみつひみつひみつ", "Password is too long, maximum 16 chars!", ""},
        {932, "ひa", "Password is too short, minimum 4 chars!", ""},
        {932, "ひみ", nullptr, "\x82\xD0\x82\xDD"},
        {932, "pässwort", cannotStore, ""},
        {1252, "пароль12", cannotStore, ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.codePage) + " " + c.typed);
        pc.host().setAnsiCodePage(c.codePage);
        std::memset(workingPassword, 0, sizeof workingPassword);
        make(1);
        guitest::typeText(*dialog->password, c.typed);
        guitest::typeText(*dialog->verify, c.typed);
        if (c.refusal) expectError(c.refusal, Icon::Information);
        dialog->OKBtnClick(nullptr);
        EXPECT_EQ(dialog->isPasswordOK(), c.refusal ? 0 : 1);
        EXPECT_STREQ(workingPassword, c.kept);
        script->verifyDone();
    }
}

// Windows' Vietnamese keyboard types a tone as a combining mark after its letter, so a password
// typed there holds "a" + U+0300 (61 CC), never the composed à (E0) that cp1258 also has. The
// composed letters typed on this machine are taken the way that keyboard gives them.
TEST_F(PasswordDialog, AVietnamesePasswordIsKeptAsWindowsVietnameseKeyboardTypesIt) {
    PELLIX_POSIX_HOST_ONLY();
    struct Case {
        const char* typed;  // UTF-8, as an input method here gives it
        const char* kept;
    } cases[] = {
        {"c\u00E0 ph\u00EA", "ca\xCC ph\xEA"},            // composed, as the reference has it
        {"ca\u0300 phe\u0302", "ca\xCC ph\xEA"},          // fully decomposed
        {"Vi\u1EC7t Nam", "Vi\xEA\xF2t Nam"},            // e with circumflex and dot below
        {"\u0110\u1ED3ng \u1EEC", "\xD0\xF4\xCCng \xDD\xD2"},  // capitals, horn
    };
    pc.host().setAnsiCodePage(1258);
    for (auto& c : cases) {
        SCOPED_TRACE(c.typed);
        std::memset(workingPassword, 0, sizeof workingPassword);
        make(1);
        guitest::typeText(*dialog->password, c.typed);
        guitest::typeText(*dialog->verify, c.typed);
        dialog->OKBtnClick(nullptr);
        EXPECT_EQ(dialog->isPasswordOK(), 1);
        EXPECT_STREQ(workingPassword, c.kept);
        script->verifyDone();
    }
}

TEST_F(PasswordDialog, AnExistingPasswordTypedInTheCodePageOpensItsContainer) {
    pc.host().setAnsiCodePage(1252);
    container("E:\\secure\\a.lkf", "Stra\xDF" "e99");
    make(0);
    guitest::typeText(*dialog->password, "Straße99");
    dialog->OKBtnClick(nullptr);
    EXPECT_EQ(dialog->isPasswordOK(), 1);
    script->verifyDone();

    // A character that no byte of the code page stands for cannot have been part of it.
    make(0);
    guitest::typeText(*dialog->password, "Straße99ж");
    expectError("Password has characters that this system cannot store, so it cannot match; "
                "please type the correct password!",
                Icon::Error);
    dialog->OKBtnClick(nullptr);
    EXPECT_EQ(dialog->isPasswordOK(), 0);
}

TEST_F(PasswordDialog, NewPasswordMustBeTypedTwiceTheSame) {
    struct Case {
        const char* again;
        bool accepted;
    } cases[] = {{"Secret12", true}, {"secret12", false}, {"", false}, {"Secret123", false}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.again);
        std::memset(workingPassword, 0, sizeof workingPassword);
        make(1);
        if (!c.accepted) expectError("Verified password doesn't match password!", Icon::Error);
        EXPECT_EQ(press("Secret12", c.again), c.accepted ? 1 : 0);
        EXPECT_STREQ(workingPassword, c.accepted ? "Secret12" : "");
        script->verifyDone();
    }
}

TEST_F(PasswordDialog, EitherContainersPasswordIsAcceptedWhateverTheOrder) {
    // Other files are passed over without a word: no box but the ones scripted may appear.
    pc.write("E:\\secure\\notes.txt", "a plain file");
    pc.write("E:\\secure\\.hidden.lkf", "");
    pc.mkdir("E:\\secure\\sub.lkf");
    for (auto [first, second] : {std::pair{"a.lkf", "z.lkf"}, std::pair{"z.lkf", "a.lkf"}}) {
        container(std::string("E:\\secure\\") + first, "alpha123");
        container(std::string("E:\\secure\\") + second, "beta4567");
        for (const char* typed : {"alpha123", "beta4567"}) {
            SCOPED_TRACE(std::string(first) + " " + typed);
            make(0);
            EXPECT_EQ(press(typed), 1);
            EXPECT_STREQ(workingPassword, typed);
            EXPECT_EQ(reportMismatch, 1);
            // The trials leave nothing in the work folder: no plain text, no empty work file.
            EXPECT_TRUE(pc.names("C:\\WINDOWS\\Temp").empty());
            EXPECT_EQ(tempDir, "C:\\WINDOWS\\Temp\\");
        }
    }
}

TEST_F(PasswordDialog, WrongPasswordAndAFolderThatLostItsContainersAreRefused) {
    container("E:\\secure\\a.lkf", "alpha123");
    make(0);
    expectError("Password mismatch, please type the correct password!", Icon::Error);
    EXPECT_EQ(press("gamma789"), 0);
    EXPECT_EQ(reportMismatch, 1);
    EXPECT_TRUE(pc.names("C:\\WINDOWS\\Temp").empty());
    script->verifyDone();

    std::filesystem::remove(pc.hostPath("E:\\secure\\a.lkf"));
    pc.write("E:\\secure\\a.txt", "plain");
    expectError("Password mismatch, please type the correct password!", Icon::Error);
    EXPECT_EQ(press("alpha123"), 0);
}

// Without a Temp folder under the system folder the trial still works: it writes no work file.
TEST_F(PasswordDialog, TheRightPasswordPassesWithoutAWorkFolder) {
    std::filesystem::remove(pc.hostPath("C:\\WINDOWS\\Temp"));
    container("E:\\secure\\a.lkf", "alpha123", std::string(5000, 'x'));
    make(0);
    EXPECT_EQ(press("alpha123"), 1);
}

TEST_F(PasswordDialog, AFallbackFolderThatCannotBeMadeShowsTheExceptionAndAcceptsNothing) {
    pc.host().setVersion(0x0205);  // no registry key of ours: the fallback folder is used
    pc.write("C:\\Temp", "a plain file in the way");
    container("E:\\secure\\a.lkf", "alpha123");
    make(0);
    reportMismatch = 1;
    script->expectException("Cannot create C:\\Temp\\ directory.");
    EXPECT_EQ(press("alpha123"), 0);
    EXPECT_EQ(reportMismatch, 1);
    EXPECT_STREQ(workingPassword, "");
}

TEST_F(PasswordDialog, EnterAndEscThroughTheModalLoop) {
    make(1);
    dialog->password->Text = "abcd";
    dialog->verify->Text = "abcd";
    int result = guitest::showModal(*dialog, [&] { guitest::key(*dialog, guitest::kReturn); });
    EXPECT_EQ(result, vcl::mrOk);
    EXPECT_EQ(dialog->isPasswordOK(), 1);

    make(1);
    result = guitest::showModal(*dialog, [&] { guitest::key(*dialog, guitest::kEscape); });
    EXPECT_EQ(result, vcl::mrCancel);
    EXPECT_EQ(dialog->isCancelOperation(), 1);
    EXPECT_EQ(dialog->isPasswordOK(), 0);
}

TEST_F(PasswordDialog, FormAsDesigned) {
    make(1);
    EXPECT_EQ(dialog->Caption.get(), "Password");
    EXPECT_EQ(dialog->ClientWidth.get(), 287);
    EXPECT_EQ(dialog->ClientHeight.get(), 222);
    struct Control {
        vcl::TControl* control;
        int left, top, width, height;
    } controls[] = {
        {dialog->passwdLbl, 10, 11, 247, 32}, {dialog->password, 10, 57, 267, 24},
        {dialog->verifyLbl, 10, 99, 174, 16}, {dialog->verify, 10, 129, 267, 24},
        {dialog->OKBtn, 86, 177, 75, 30},     {dialog->CancelBtn, 185, 177, 80, 30},
    };
    for (auto& c : controls) {
        SCOPED_TRACE(c.control->Name.get());
        EXPECT_EQ(c.control->Left.get(), c.left);
        EXPECT_EQ(c.control->Top.get(), c.top);
        EXPECT_EQ(c.control->Width.get(), c.width);
        EXPECT_EQ(c.control->Height.get(), c.height);
    }
    EXPECT_EQ(dialog->password->PasswordChar.get(), '*');
    EXPECT_EQ(dialog->verify->Hint.get(), "Enter password once more to verify");
    EXPECT_EQ(dialog->OKBtn->ModalResult.get(), vcl::mrOk);
    EXPECT_EQ(dialog->CancelBtn->ModalResult.get(), vcl::mrCancel);
    EXPECT_EQ(dialog->OKBtn->TabOrder.get(), 2);
    EXPECT_EQ(dialog->CancelBtn->TabOrder.get(), 3);
    EXPECT_EQ(dialog->passwdLbl->Font->Height.get(), -15);
}

}  // namespace
}  // namespace pellix::test
