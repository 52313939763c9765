// SPDX-License-Identifier: GPL-3.0-or-later
#include "src/dialogs/password_dialog.h"

#include <cstring>
#include <memory>
#include <new>

#include "src/startup/appstate.h"
#include "src/platform/crt_files.h"
#include "src/platform/first_plain_file.h"
#include "src/crypto/engine.h"
#include "src/core/temp_location.h"
#include "src/platform/windows_calls.h"

using namespace vcl;

namespace {

void errorBox(const char* text, win::UINT flags) { win::MessageBoxA(nullptr, text, "Error", flags); }


void labelFont(TControl* c) {
    c->ParentFont = false;
    c->Font->Name = "MS Sans Serif";
    c->Font->Height = -15;
}

// The working block that the trials need; a short heap may give a smaller one, down to 2048.
bool workingMemoryAvailable() {
    for (std::size_t size = 4096; size >= 2048; size /= 2) {
        std::unique_ptr<char[]> block(new (std::nothrow) char[size]);
        if (block) return true;
    }
    return false;
}

}  // namespace

TPasswordDlg::TPasswordDlg(TComponent* AOwner) : TForm(AOwner) {
    Name = "PasswordDlg";
    Caption = "Password";
    BorderStyle = bsDialog;
    Position = poScreenCenter;
    ClientWidth = 287;
    ClientHeight = 222;

    passwdLbl = PlaceControl<TLabel>(this, "passwdLbl", 10, 11, 247, 32);
    passwdLbl->Caption = "Please enter password from 4 to 16 chars (0-9, A-Z, or a-z):";
    passwdLbl->WordWrap = true;
    labelFont(passwdLbl);

    password = PlaceControl<TEdit>(this, "password", 10, 57, 267, 24);
    password->PasswordChar = '*';
    password->Hint = "Enter password here";
    password->ShowHint = true;
    password->MaxLength = 0;
    password->TabOrder = 0;

    verifyLbl = PlaceControl<TLabel>(this, "verifyLbl", 10, 99, 174, 16);
    verifyLbl->Caption = "Re-enter password (to verify):";
    labelFont(verifyLbl);

    verify = PlaceControl<TEdit>(this, "verify", 10, 129, 267, 24);
    verify->PasswordChar = '*';
    verify->Hint = "Enter password once more to verify";
    verify->ShowHint = true;
    verify->MaxLength = 0;
    verify->TabOrder = 1;

    OKBtn = PlaceControl<TButton>(this, "OKBtn", 86, 177, 75, 30);
    OKBtn->Caption = "OK";
    OKBtn->Default = true;
    OKBtn->ModalResult = mrOk;
    labelFont(OKBtn);
    OKBtn->TabOrder = 2;
    OKBtn->OnClick = [this](TObject* s) { OKBtnClick(s); };

    CancelBtn = PlaceControl<TButton>(this, "CancelBtn", 185, 177, 80, 30);
    CancelBtn->Caption = "Cancel";
    CancelBtn->Cancel = true;
    CancelBtn->ModalResult = mrCancel;
    labelFont(CancelBtn);
    CancelBtn->TabOrder = 3;
    CancelBtn->OnClick = [this](TObject* s) { CancelBtnClick(s); };

    ActiveControl = password;
    passwordOK = 0;
    cancelled = 0;
}

TPasswordDlg::~TPasswordDlg() = default;

void TPasswordDlg::init() {
    verifyNeeded = 1;
    cancelled = 0;
    passwordOK = 0;
}

void TPasswordDlg::verifyPasswordNeeded(std::uint8_t value) { verifyNeeded = value; }

void TPasswordDlg::showOneEntry() {
    verifyPasswordNeeded(0);
    verifyLbl->Visible = false;
    verify->Visible = false;
    Height = 184;
    ClientHeight = 159;
    for (TButton* button : {OKBtn, CancelBtn}) {
        const int labelTop = verifyLbl->Top;
        button->Top = (ClientHeight - labelTop) / 2 + labelTop - OKBtn->Height / 2;
    }
}

std::uint8_t TPasswordDlg::isPasswordOK() { return passwordOK; }

std::uint8_t TPasswordDlg::isCancelOperation() { return cancelled; }

void TPasswordDlg::CancelBtnClick(TObject*) {
    passwordOK = 0;
    cancelled = 1;
    ModalResult = mrCancel;
}

bool TPasswordDlg::triedAgainstContainers(const std::string& typed, bool& stop) {
    try {
        pellix::prepareTempLocation();
    } catch (const Exception& e) {
        Application->ShowException(&e);
        stop = true;
        return false;
    }
    // The trial decrypts nothing: the engine checks the password in the container's first piece
    // and opens no output, so the work file is not needed for it. The name prepared above is
    // given back so that no file of ours is left in the work folder.
    crt::remove(pellix::tempFile);

    const std::string secure = std::string(1, pellix::driveLetter) + ":\\secure\\";
    pellix::reportMismatch = 0;
    if (!workingMemoryAvailable()) {
        win::MessageBoxA(nullptr, "Memory not enough! Quit Now.", "Error", win::MB_OK);
        win::ExitProcess(0);
    }

    // Every container is tried until one accepts the password; the first success decides.
    return pellix::firstPlainFile(secure, [&](const std::string& path) {
               return pellix::isEncryptedFile(path) && pellix::checkPassword(path, typed.c_str());
           }).has_value();
}

void TPasswordDlg::OKBtnClick(TObject*) {
    ModalResult = mrOk;
    const std::string typed = password->Text;
    // Lengths are bytes of the text in the system's code page; nothing is trimmed.
    if (typed.empty()) return errorBox("Empty password, please type again!", win::MB_ICONINFORMATION);
    // A character the code page has no byte for would be hashed as '?': a new password would
    // then open for other texts too, and an existing one can never have been typed so.
    if (!password->TextInCodePage() || (verifyNeeded == 1 && !verify->TextInCodePage())) {
        if (verifyNeeded == 1)
            return errorBox(
                "Password has characters that this system cannot store, please type again!",
                win::MB_ICONINFORMATION);
        return errorBox("Password has characters that this system cannot store, so it cannot "
                        "match; please type the correct password!",
                        win::MB_ICONERROR);
    }
    if (typed.size() < 4)
        return errorBox("Password is too short, minimum 4 chars!", win::MB_ICONINFORMATION);
    if (typed.size() > 16)
        return errorBox("Password is too long, maximum 16 chars!", win::MB_ICONINFORMATION);

    if (verifyNeeded == 1) {
        const std::string again = verify->Text;
        if (typed != again)
            return errorBox("Verified password doesn't match password!", win::MB_ICONERROR);
        passwordOK = 1;
    } else {
        bool stop = false;
        if (triedAgainstContainers(typed, stop)) passwordOK = 1;
        if (stop) return;
    }

    if (passwordOK == 1) {
        std::memset(pellix::workingPassword, 0, sizeof pellix::workingPassword);
        std::memcpy(pellix::workingPassword, typed.data(),
                    std::min(typed.size(), sizeof pellix::workingPassword - 1));
    } else {
        errorBox("Password mismatch, please type the correct password!", win::MB_ICONERROR);
    }
    pellix::reportMismatch = 1;
}
