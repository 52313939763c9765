// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Windows' own code-page tables, as cpdump.exe wrote them (src/platform/codepages), compiled in.

#include <cstddef>

namespace pellix::codepage::data {

struct PageText {
    unsigned codePage;
    const char* text;
};

extern const PageText kPages[];
extern const std::size_t kPageCount;

}  // namespace pellix::codepage::data
