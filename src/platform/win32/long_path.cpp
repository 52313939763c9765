// SPDX-License-Identifier: GPL-3.0-or-later
#include "src/platform/win32/long_path.h"

#include <cwchar>

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace pellix::win32 {

namespace {

// CreateDirectory's own limit is 12 less than MAX_PATH (room for an 8.3 name inside).
constexpr std::size_t kShortEnough = MAX_PATH - 12;

std::wstring wide(std::string_view ansi) {
    if (ansi.empty()) return {};
    const int size = static_cast<int>(ansi.size());
    int n = ::MultiByteToWideChar(CP_ACP, 0, ansi.data(), size, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, ansi.data(), size, out.data(), n);
    return out;
}

bool startsWith(const std::wstring& s, const wchar_t* prefix) {
    return s.compare(0, std::wcslen(prefix), prefix) == 0;
}

}  // namespace

std::wstring systemPath(const std::wstring& path) {
    if (path.size() < kShortEnough || startsWith(path, L"\\\\?\\") || startsWith(path, L"\\\\.\\"))
        return path;
    DWORD n = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (n == 0) return path;
    std::wstring full(n, L'\0');
    n = ::GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
    if (n == 0 || n >= full.size()) return path;
    full.resize(n);
    if (startsWith(full, L"\\\\?\\") || startsWith(full, L"\\\\.\\")) return full;
    if (startsWith(full, L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

std::wstring systemPath(std::string_view ansiPath) {
    return systemPath(wide(ansiPath));
}

bool pathTooLong(const std::wstring& path) {
    if (path.size() > kLongestPath) return true;
    std::size_t run = 0;
    for (wchar_t c : path) {
        run = c == L'\\' || c == L'/' ? 0 : run + 1;
        if (run > kLongestName) return true;
    }
    return systemPath(path).size() > kLongestPath;
}

bool pathTooLong(std::string_view ansiPath) {
    return pathTooLong(wide(ansiPath));
}

}  // namespace pellix::win32
