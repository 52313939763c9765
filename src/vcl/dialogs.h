// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The VCL's message dialogs. Every box goes through the process's Prompter.

#include <string>

#include "src/vcl/controls.h"

namespace vcl {

// The type names the box's caption and icon: mtWarning "Warning", mtError "Error",
// mtInformation "Information", mtConfirmation "Confirm" (question icon), mtCustom the
// application title without an icon.
enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };
// The buttons are shown in this order, whatever order the set was built in (so "No to All"
// comes before "Yes to All", as in the VCL).
enum TMsgDlgBtn { mbYes, mbNo, mbOK, mbCancel, mbAbort, mbRetry, mbIgnore, mbNoToAll, mbYesToAll };
using TMsgDlgButtons = Set<TMsgDlgBtn>;
inline const TMsgDlgButtons mbYesNoCancel{mbYes, mbNo, mbCancel};
inline const TMsgDlgButtons mbOKCancel{mbOK, mbCancel};
inline const TMsgDlgButtons mbAbortRetryIgnore{mbAbort, mbRetry, mbIgnore};

// Shows the box and answers mrOk, mrCancel, mrAbort, mrRetry, mrIgnore, mrYes, mrNo, mrNoToAll or
// mrYesToAll; a box shut with its close box answers mrCancel. HelpCtx is accepted for the VCL's
// signature; there is no help to show.
int MessageDlg(const std::string& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx);

// The text with the application title as caption, OK and no icon.
void ShowMessage(const std::string& Msg);

}  // namespace vcl
