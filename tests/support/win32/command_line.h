// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Building a Windows command line that the C run-time's parser splits back into the same
// arguments; for the test programs that start others with CreateProcessW.

#include <string>

namespace pellix::test {

// One argument as the C run-time's parser reads it back: quoted when it holds blanks or quotes,
// with the backslashes before a quote (and before the closing quote) doubled.
inline void appendQuoted(std::wstring& line, const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(2 * backslashes, L'\\');
    line += L'"';
}

}  // namespace pellix::test
