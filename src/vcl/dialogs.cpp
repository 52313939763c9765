// SPDX-License-Identifier: GPL-3.0-or-later
#include "src/vcl/dialogs.h"

#include "src/platform/prompter.h"

namespace vcl {

// Builds one Prompt from the type and the button set, asks the prompter and turns its answer into
// an mr code.
int MessageDlg(const std::string& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int) {
    using pellix::PromptButton;
    using pellix::PromptIcon;
    pellix::Prompt p;
    p.kind = pellix::PromptKind::MessageDlg;
    p.text = Msg;
    // There is no default case: each type sets both caption and icon itself, so a new type needs
    // its own case here.
    switch (DlgType) {
        case mtWarning:
            p.caption = "Warning";
            p.icon = PromptIcon::Warning;
            break;
        case mtError:
            p.caption = "Error";
            p.icon = PromptIcon::Error;
            break;
        case mtInformation:
            p.caption = "Information";
            p.icon = PromptIcon::Information;
            break;
        case mtConfirmation:
            p.caption = "Confirm";
            p.icon = PromptIcon::Question;
            break;
        case mtCustom:
            p.caption = pellix::applicationTitle();
            p.icon = PromptIcon::None;
            break;
    }
    // The VCL lays the buttons out in its own fixed order.
    static const std::pair<TMsgDlgBtn, PromptButton> order[] = {
        {mbYes, PromptButton::Yes},      {mbNo, PromptButton::No},
        {mbOK, PromptButton::Ok},        {mbCancel, PromptButton::Cancel},
        {mbAbort, PromptButton::Abort},  {mbRetry, PromptButton::Retry},
        {mbIgnore, PromptButton::Ignore}, {mbNoToAll, PromptButton::NoToAll},
        {mbYesToAll, PromptButton::YesToAll}};
    // Walking the table instead of the set fixes the order: a set of mbCancel and mbYes gives Yes,
    // then Cancel. A button missing from the table would not be shown.
    for (auto& [b, pb] : order)
        if (Buttons.Contains(b)) p.buttons.push_back(pb);
    switch (pellix::prompter().ask(p)) {
        case pellix::PromptAnswer::Ok:
            return mrOk;
        case pellix::PromptAnswer::Cancel:
            return mrCancel;
        case pellix::PromptAnswer::Abort:
            return mrAbort;
        case pellix::PromptAnswer::Retry:
            return mrRetry;
        case pellix::PromptAnswer::Ignore:
            return mrIgnore;
        case pellix::PromptAnswer::Yes:
            return mrYes;
        case pellix::PromptAnswer::No:
            return mrNo;
        case pellix::PromptAnswer::NoToAll:
            return mrNoToAll;
        case pellix::PromptAnswer::YesToAll:
            return mrYesToAll;
        // This does not depend on a Cancel button being offered, so a caller asking only Yes or No
        // must still expect mrCancel.
        case pellix::PromptAnswer::Closed:
            return mrCancel;
    }
    // Reached only if the answer matches no case above; it then counts as a cancel, never as
    // consent.
    return mrCancel;
}

void ShowMessage(const std::string& Msg) {
    pellix::showMessage(Msg);
}

}  // namespace vcl
