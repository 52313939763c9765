// SPDX-License-Identifier: GPL-3.0-or-later
// The order of names and their sort keys on Windows before Vista, made of the system's case
// table, held against the calls of Vista and later wherever this system has them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/vcl/win32/win32_backend.h"

namespace {

using vcl::win32::compareUpperCased;
using vcl::win32::mapCase;

// Letters of scripts with and without case, those whose upper and lower cases sort apart from
// the punctuation between them ('_' lies between 'Z' and 'a'), the ones that have no one-to-one
// mapping (the sharp s, the dotted and dotless i, the title-case digraph), a full-width letter,
// and a letter beyond the first 65536 as its two halves.
const std::vector<std::wstring> kTexts = {
    L"",          L"a",          L"A",          L"_",          L"ab",      L"aB_",
    L"abc",       L"\u00e4bc",   L"\u00c4BC",   L"stra\u00dfe", L"STRASSE", L"\u0130",
    L"i",         L"\u0131",     L"I",          L"\u01c5",     L"\u01c6",  L"\u01c4",
    L"\u03c3",    L"\u03c2",     L"\u03a3",     L"\u0436",     L"\u0416",  L"\uff41",
    L"\uff21",    L"\u00ff",     L"\u0178",     L"\U00010428", L"\U00010400", L"~",
};

template <typename F>
F systemFunction(const char* name) {
    return reinterpret_cast<F>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), name)));
}

std::string shown(const std::wstring& s) {
    return vcl::win32::utf8(s);
}

TEST(CaseMapping, OrdersAsTheSystemsOrdinalComparisonIgnoringCase) {
    EXPECT_LT(compareUpperCased(L"a", L"_"), 0);  // 'A' comes before '_'
    EXPECT_EQ(compareUpperCased(L"\u00e4bc", L"\u00c4BC"), 0);
    EXPECT_LT(compareUpperCased(L"ab", L"abc"), 0);
    EXPECT_GT(compareUpperCased(L"\uff41", L"z"), 0);

    using Ordinal = int(WINAPI*)(LPCWSTR, int, LPCWSTR, int, BOOL);
    auto ordinal = systemFunction<Ordinal>("CompareStringOrdinal");
    if (!ordinal) GTEST_SKIP() << "no CompareStringOrdinal before Vista";
    for (const auto& a : kTexts)
        for (const auto& b : kTexts)
            EXPECT_EQ(compareUpperCased(a, b),
                      ordinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE) -
                          CSTR_EQUAL)
                << shown(a) << " against " << shown(b);
}

TEST(CaseMapping, LowerCasesAsTheInvariantLocaleByName) {
    EXPECT_EQ(mapCase(L"\u00c4BC_x", LCMAP_LOWERCASE), L"\u00e4bc_x");
    EXPECT_EQ(mapCase(L"", LCMAP_LOWERCASE), L"");

    using MapByName = int(WINAPI*)(LPCWSTR, DWORD, LPCWSTR, int, LPWSTR, int, void*, void*,
                                   LPARAM);
    auto byName = systemFunction<MapByName>("LCMapStringEx");
    if (!byName) GTEST_SKIP() << "no LCMapStringEx before Vista";
    for (const auto& s : kTexts) {
        if (s.empty()) continue;
        for (DWORD flag : {DWORD{LCMAP_LOWERCASE}, DWORD{LCMAP_UPPERCASE}}) {
            std::wstring expected(s.size() * 2 + 1, L'\0');
            int n = byName(L"", flag, s.data(), static_cast<int>(s.size()), expected.data(),
                           static_cast<int>(expected.size()), nullptr, nullptr, 0);
            ASSERT_GT(n, 0) << shown(s);
            expected.resize(static_cast<std::size_t>(n));
            EXPECT_EQ(mapCase(s, flag), expected) << shown(s);
        }
    }
}

}  // namespace
