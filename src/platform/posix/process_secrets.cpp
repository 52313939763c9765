#include "process_secrets.h"

#include <sys/prctl.h>
#include <sys/resource.h>

namespace pellix {

// A process that is not dumpable writes no core when it crashes, and no other process of the
// same user may attach to it or read /proc/PID/mem; a debugger that started it stays attached.
// It is reset by exec, so a program started from here is not affected.
//
// Some systems still hand the core of a process that is not dumpable to a crash collector
// (fs.suid_dumpable = 2 with a piped core_pattern). Those collectors keep nothing for a process
// whose core size limit is zero, so the limit is lowered as well; the hard limit is left as it
// is.
void keepMemoryPrivate() {
    // Neither call can fail for these arguments.
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    rlimit core{};
    if (::getrlimit(RLIMIT_CORE, &core) == 0) {
        core.rlim_cur = 0;
        ::setrlimit(RLIMIT_CORE, &core);
    }
}

}  // namespace pellix
