#include <cstdio>
#include <cstdlib>

#include "host_kind.h"

namespace pellix::test {

// Windows has no fork; the tests that need one are skipped before they get here.
int exitCodeOfChild(const std::function<void()>&) {
    std::fputs("exitCodeOfChild: no forked copies on Windows\n", stderr);
    std::abort();
}

void setEnvironment(const char* name, const char* value) {
    // An empty value removes the variable.
    ::_putenv_s(name, value ? value : "");
}

}  // namespace pellix::test
