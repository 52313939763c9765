// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The front dialog, the application's main form: waits for the Pellix drive's root, decides from
// the secure folder whether a new password must be chosen, leads through the password dialog to
// the file manager window, and ends the program when it closes.

#include "src/vcl/forms.h"
#include "src/vcl/stdctrls.h"

class TPellixDialog : public vcl::TForm {
public:
    explicit TPellixDialog(vcl::TComponent* AOwner);
    ~TPellixDialog() override;

    vcl::TLabel* encLabel;
    vcl::TButton* enable;
    vcl::TButton* exit;

    void PellixInit(vcl::TObject* Sender);
    void enableClick(vcl::TObject* Sender);
    void exitClick(vcl::TObject* Sender);
    void InvokeCrypto();
    void cancelOperation();

private:
    // The enabled states of enable and encLabel when Enter was last pressed.
    bool enableWasEnabled = true;
    bool labelWasEnabled = true;
};

// The form's global variable, filled by Application->CreateForm.
extern TPellixDialog* PellixDialog;
