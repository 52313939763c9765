// SPDX-License-Identifier: GPL-3.0-or-later
#include "src/platform/process_secrets.h"

#include <sys/prctl.h>

namespace pellix {

// A process that is not dumpable writes no core when it crashes, whatever the core limit and
// fs.suid_dumpable say (that setting decides only for programs made undumpable by a change of
// user), and no other process of the same user may attach to it or read /proc/PID/mem. A
// debugger that started it stays attached. Exec makes a process dumpable again, so a program
// started from here is not affected. The call cannot fail with these arguments.
void keepMemoryPrivate() {
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

}  // namespace pellix
