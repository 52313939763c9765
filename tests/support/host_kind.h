// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What only a POSIX host does (mode bits, symbolic links, read-only folders refusing writes, a
// forked copy of the test) is tested where the tests run on one and skipped elsewhere.

#include <gtest/gtest.h>

#include <functional>

namespace pellix::test {

inline constexpr bool kPosixHost = PELLIX_POSIX_HOST;

// Runs body in a forked copy of this process and gives its exit code (-1 when it did not exit).
// POSIX hosts only.
int exitCodeOfChild(const std::function<void()>& body);

// Sets an environment variable of this process; a null value removes it.
void setEnvironment(const char* name, const char* value);

}  // namespace pellix::test

#define PELLIX_POSIX_HOST_ONLY()                                                    \
    do {                                                                           \
        if (!::pellix::test::kPosixHost) GTEST_SKIP() << "what only a POSIX host does"; \
    } while (0)
