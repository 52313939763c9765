// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The password dialog: takes the password and decides whether it is accepted. In new-password
// mode it is typed twice; in existing-password mode it must open a container of the secure
// folder. Every press of OK closes the dialog; the front dialog shows it again until the password
// is accepted or the user cancels.

#include <cstdint>

#include "src/vcl/forms.h"
#include "src/vcl/stdctrls.h"

class TPasswordDlg : public vcl::TForm {
public:
    explicit TPasswordDlg(vcl::TComponent* AOwner);
    ~TPasswordDlg() override;

    vcl::TLabel* passwdLbl;
    vcl::TEdit* password;
    vcl::TLabel* verifyLbl;
    vcl::TEdit* verify;
    vcl::TButton* OKBtn;
    vcl::TButton* CancelBtn;

    void init();
    void verifyPasswordNeeded(std::uint8_t value);
    // For a password that must open the folder's containers: one entry, the second row hidden
    // and the form shortened, the buttons centred beside the entry.
    void showOneEntry();
    std::uint8_t isPasswordOK();
    std::uint8_t isCancelOperation();

    void OKBtnClick(vcl::TObject* Sender);
    void CancelBtnClick(vcl::TObject* Sender);

private:
    // Existing-password mode: true when the typed password opens a container of the secure
    // folder. False also when the work folder could not be prepared.
    bool triedAgainstContainers(const std::string& typed, bool& stop);

    std::uint8_t passwordOK = 0;
    std::uint8_t cancelled = 0;
    std::uint8_t verifyNeeded = 0;
};
