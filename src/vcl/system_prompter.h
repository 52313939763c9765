// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program's prompter: every box as the system's own message box, modal, with the caption,
// text (shown as it stands, never as markup), icon and buttons of the prompt in the order given.
//
// Keys and the close box answer as on Windows:
// - MessageDlg: Enter presses OK, else Yes, else Retry; Esc presses Cancel, else No, else OK;
//   the close box answers Closed.
// - the Windows message box: Enter presses the first button; Esc and the close box answer Cancel
//   where there is one, and OK on a box with OK alone; a box with neither (Yes/No,
//   Abort/Retry/Ignore) ignores both.
// - ShowMessage and the exception box: Enter and Esc press OK; the close box answers Closed.
//
// Each button is named by its answer ("OK", "Cancel", "Yes", ...), for tests.

#include <memory>

#include "src/platform/prompter.h"

namespace vcl {

// The program installs it first thing: pellix::installPrompter(vcl::SystemPrompter()).
std::unique_ptr<pellix::Prompter> SystemPrompter();

}  // namespace vcl
