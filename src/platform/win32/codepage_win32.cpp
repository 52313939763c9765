// SPDX-License-Identifier: GPL-3.0-or-later
// Code-page conversion through Windows' own tables, the ones the Windows program's -A calls use.

#include <windows.h>

#include <string>

#include "src/platform/codepage.h"

namespace pellix::codepage {

namespace {

unsigned windowsPage(const std::string& charset) {
    if (charset == "UTF-8" || charset == "utf-8") return CP_UTF8;
    if (auto cp = parse(charset)) return *cp == kUtf8 ? CP_UTF8 : *cp;
    return 0;
}

bool ascii(std::string_view s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

std::wstring wide(unsigned cp, std::string_view bytes, bool& exact) {
    if (bytes.empty()) return {};
    const int size = static_cast<int>(bytes.size());
    int n = ::MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
    DWORD flags = MB_ERR_INVALID_CHARS;
    if (n == 0) {
        // Bytes that form no character: convert what can be, the system puts U+FFFD or a
        // default character in the gaps.
        exact = false;
        flags = 0;
        n = ::MultiByteToWideChar(cp, flags, bytes.data(), size, nullptr, 0);
    }
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(cp, flags, bytes.data(), size, out.data(), n);
    return out;
}

std::string narrow(unsigned cp, const std::wstring& text, bool& exact) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    BOOL usedDefault = FALSE;
    // UTF-8 has no default character and refuses the flag.
    BOOL* used = cp == CP_UTF8 ? nullptr : &usedDefault;
    DWORD flags = cp == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
    int n = ::WideCharToMultiByte(cp, flags, text.data(), size, nullptr, 0, "?", used);
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(cp, flags, text.data(), size, out.data(), n, "?", used);
    if (usedDefault) exact = false;
    return out;
}

Converted convert(unsigned to, unsigned from, std::string_view input) {
    Converted result;
    if (ascii(input)) {
        result.bytes = std::string(input);
        return result;
    }
    if (to == 0 || from == 0) {
        result.exact = false;
        return result;
    }
    result.bytes = narrow(to, wide(from, input, result.exact), result.exact);
    return result;
}

}  // namespace

bool supported(unsigned cp) {
    if (cp == kUtf8) return true;
    CPINFO info;
    return ::GetCPInfo(cp, &info) != 0;
}

Converted toCharset(unsigned cp, std::string_view bytes, const std::string& charset) {
    return convert(windowsPage(charset), cp == kUtf8 ? CP_UTF8 : cp, bytes);
}

Converted fromCharset(unsigned cp, std::string_view text, const std::string& charset) {
    return convert(cp == kUtf8 ? CP_UTF8 : cp, windowsPage(charset), text);
}

// The system's keyboard layouts type what Windows programs take; nothing to redo.
Converted fromTypedUtf8(unsigned cp, std::string_view text) { return fromUtf8(cp, text); }

}  // namespace pellix::codepage
