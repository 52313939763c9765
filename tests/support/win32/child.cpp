#include <cstdio>
#include <cstdlib>

#include "host_kind.h"

namespace pellix::test {

// Windows has no fork; the tests that need one are skipped before they get here.
int exitCodeOfChild(const std::function<void()>&) {
    std::fputs("exitCodeOfChild: no forked copies on Windows\n", stderr);
    std::abort();
}

}  // namespace pellix::test
