// SPDX-License-Identifier: GPL-3.0-or-later
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/host_kind.h"

namespace pellix::test {

// Windows has no fork; the tests that need one are skipped before they get here.
int exitCodeOfChild(const std::function<void()>&) {
    std::fputs("exitCodeOfChild: no forked copies on Windows\n", stderr);
    std::abort();
}

void setEnvironment(const char* name, const char* value) {
    // An empty value removes the variable. (_putenv copies the text; XP's C run-time has no
    // _putenv_s.)
    std::string setting = std::string(name) + "=" + (value ? value : "");
    ::_putenv(setting.c_str());
}

}  // namespace pellix::test
