// SPDX-License-Identifier: GPL-3.0-or-later
#include "src/platform/process_secrets.h"

namespace pellix {

// Nothing on Windows. Any process of the same user may open this one with the right to read
// its memory (the owner of a process may always change who can open it), so no setting of the
// program's own keeps a dump tool out. The dump the system makes of a crash stays in the user's
// profile, or goes to the vendor with the user's leave; the only way to stop it for one program
// on the systems it runs on is to catch every crash and end silently, which hides the crash.
void keepMemoryPrivate() {}

}  // namespace pellix
