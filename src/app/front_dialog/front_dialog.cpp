// SPDX-License-Identifier: GPL-3.0-or-later
#include "src/app/front_dialog/front_dialog.h"

#include "src/startup/appstate.h"
#include "src/filelist/file_window.h"
#include "src/platform/first_plain_file.h"
#include "src/vcl/dialogs.h"
#include "src/crypto/engine.h"
#include "src/dialogs/password_dialog.h"
#include "src/vcl/sysutils.h"
#include "src/core/temp_location.h"

using namespace vcl;

TPellixDialog* PellixDialog = nullptr;

namespace {

void buttonFont(TControl* c) {
    c->ParentFont = false;
    c->Font->Name = "MS Sans Serif";
    c->Font->Height = -17;
}

}  // namespace

TPellixDialog::TPellixDialog(TComponent* AOwner) : TForm(AOwner) {
    Name = "PellixDialog";
    Caption = "PellixLock";
    BorderStyle = bsDialog;
    Position = poScreenCenter;
    ClientWidth = 336;
    ClientHeight = 200;
    Font->Name = "MS Sans Serif";
    Font->Height = -13;

    encLabel = PlaceControl<TLabel>(this, "encLabel", 36, 39, 173, 50);
    encLabel->Caption = "Enter Password to encrypt/decrypt files";
    encLabel->Alignment = taRightJustify;
    encLabel->WordWrap = true;
    encLabel->ParentFont = false;
    encLabel->Font->Name = "MS Sans Serif";
    encLabel->Font->Height = -20;

    enable = PlaceControl<TButton>(this, "enable", 232, 40, 81, 44);
    enable->Caption = "Enter (&E)";
    enable->Hint = "Encrypt/Decrypt files in secure directory";
    enable->ShowHint = true;
    enable->Default = true;
    buttonFont(enable);
    enable->TabOrder = 0;
    enable->OnClick = [this](TObject* s) { enableClick(s); };

    exit = PlaceControl<TButton>(this, "exit", 232, 120, 81, 41);
    exit->Caption = "&Quit";
    exit->Hint = "Quit Pellix Lock.";
    exit->ShowHint = true;
    exit->Cancel = true;
    buttonFont(exit);
    exit->TabOrder = 1;
    exit->OnClick = [this](TObject* s) { exitClick(s); };

    OnCreate = [this](TObject* s) { PellixInit(s); };
}

TPellixDialog::~TPellixDialog() = default;

void TPellixDialog::PellixInit(TObject*) {
    pellix::newPasswordNeeded = 1;
    std::string path = std::string(1, pellix::driveLetter) + ":\\";
    while (!DirectoryExists(path)) {
        if (MessageDlg("Please insert SD/MMC card!", mtError, TMsgDlgButtons() << mbOK << mbCancel, 0) ==
            mrCancel) {
            Application->Terminate();
            return;
        }
    }
    path += "secure\\";
    if (pellix::firstPlainFile(path, [](const std::string& p) { return pellix::isEncryptedFile(p); }))
        pellix::newPasswordNeeded = 0;
}

void TPellixDialog::enableClick(TObject*) {
    enableWasEnabled = enable->Enabled;
    labelWasEnabled = encLabel->Enabled;
    enable->Enabled = false;
    encLabel->Enabled = false;

    TPasswordDlg* dialog = vcl::Create<TPasswordDlg>(this);
    if (pellix::newPasswordNeeded == 1) {
        dialog->verifyPasswordNeeded(1);
        dialog->verifyLbl->Enabled = true;
        dialog->verify->Enabled = true;
    } else {
        dialog->showOneEntry();
    }

    for (;;) {
        const int result = dialog->ShowModal();
        if (result == mrOk && !dialog->isPasswordOK()) continue;
        if (result == mrOk) {
            pellix::encryptionOn = 1;
            InvokeCrypto();
            return;
        }
        dialog->Close();
        cancelOperation();
        return;
    }
}

void TPellixDialog::InvokeCrypto() {
    TCryptography* window = vcl::Create<TCryptography>(this);
    window->Height = window->compDrvBox->Height + window->compDirList->Height +
                     window->compFiles->Height + window->compLocLbl->Height +
                     window->compFilesLbl->Height + 100;
    window->Width = 2 * window->compFiles->Width + window->decrypt->Width + 74;
    window->ShowModal();
    // Closed by its close box, Alt+F4 or the end of the session: its ready work file goes now.
    pellix::removeWorkFile();
    Close();
}

void TPellixDialog::cancelOperation() {
    enable->Enabled = enableWasEnabled;
    encLabel->Enabled = labelWasEnabled;
}

void TPellixDialog::exitClick(TObject*) { Close(); }
