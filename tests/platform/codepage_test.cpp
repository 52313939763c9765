// SPDX-License-Identifier: GPL-3.0-or-later
#include "src/platform/codepage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <tuple>
#include <vector>

#include "tests/support/host_kind.h"
#include "tests/support/temp_pc.h"

namespace cp = pellix::codepage;

namespace {

std::string hex(const std::string& s) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

TEST(CodePage, LanguageOfTheLocaleChoosesTheCodePage) {
    struct Case {
        const char* locale;
        unsigned cp;
    } cases[] = {
        {"ru_RU.UTF-8", 1251}, {"uk_UA", 1251},         {"bg_BG.UTF-8", 1251},
        {"sr_RS", 1251},       {"sr_RS@latin", 1250},   {"ja_JP.UTF-8", 932},
        {"zh_CN.UTF-8", 936},  {"zh_SG", 936},          {"zh_TW.UTF-8", 950},
        {"zh_HK.UTF-8", 950},  {"ko_KR.EUC-KR", 949},   {"pl_PL.UTF-8", 1250},
        {"cs_CZ", 1250},       {"sk_SK", 1250},         {"hu_HU", 1250},
        {"sl_SI", 1250},       {"hr_HR", 1250},         {"ro_RO", 1250},
        {"sq_AL", 1250},       {"el_GR.UTF-8", 1253},   {"tr_TR.UTF-8", 1254},
        {"az_AZ", 1254},       {"he_IL.UTF-8", 1255},   {"ar_EG.UTF-8", 1256},
        {"fa_IR", 1256},       {"ur_PK", 1256},         {"et_EE", 1257},
        {"lv_LV", 1257},       {"lt_LT", 1257},         {"vi_VN", 1258},
        {"th_TH.UTF-8", 874},  {"de_DE.UTF-8", 1252},   {"en_US.UTF-8", 1252},
        {"fr_FR@euro", 1252},  {"C", 1252},             {"POSIX", 1252},
        {"C.UTF-8", 1252},     {"", 1252},
    };
    for (const auto& c : cases) EXPECT_EQ(cp::forLocale(c.locale), c.cp) << c.locale;
}

TEST(CodePage, NamesOfCodePagesAreUnderstoodInTheUsualSpellings) {
    EXPECT_EQ(cp::parse("1251"), 1251u);
    EXPECT_EQ(cp::parse("cp1251"), 1251u);
    EXPECT_EQ(cp::parse("CP932"), 932u);
    EXPECT_EQ(cp::parse("windows-1250"), 1250u);
    EXPECT_EQ(cp::parse("utf-8"), cp::kUtf8);
    EXPECT_EQ(cp::parse("UTF8"), cp::kUtf8);
    for (const char* bad : {"", "cp", "437", "latin1", "12a", "cp99999999", "-1251"})
        EXPECT_FALSE(cp::parse(bad)) << bad;
    for (unsigned page : {874u, 932u, 936u, 949u, 950u, 1250u, 1251u, 1252u, 1253u, 1254u, 1255u,
                          1256u, 1257u, 1258u})
        EXPECT_TRUE(cp::supported(page)) << page;
}

TEST(CodePage, TheEnvironmentOverrideWinsOverTheLocale) {
    struct Case {
        const char* forced;
        const char* lcAll;
        const char* lang;
        unsigned cp;
    } cases[] = {
        {nullptr, "ru_RU.UTF-8", "de_DE.UTF-8", 1251},
        {nullptr, nullptr, "ja_JP.UTF-8", 932},
        {"1250", "ru_RU.UTF-8", nullptr, 1250},
        {"windows-1253", nullptr, nullptr, 1253},
        {"nonsense", "ru_RU.UTF-8", nullptr, 1251},  // ignored, not fatal
        {nullptr, nullptr, nullptr, 1252},
    };
    const auto set = pellix::test::setEnvironment;
    for (const auto& c : cases) {
        set("PELLIXLOCK_CODEPAGE", c.forced);
        set("LC_ALL", c.lcAll);
        set("LC_CTYPE", nullptr);
        set("LANG", c.lang);
        EXPECT_EQ(cp::fromEnvironment(), c.cp) << (c.forced ? c.forced : "-");
    }
    set("PELLIXLOCK_CODEPAGE", nullptr);
}

TEST(CodePage, ReferenceNamesAndPasswordsConvertToTheirStoredBytes) {
    struct Case {
        unsigned page;
        const char* text;
        const char* bytes;
    } cases[] = {
        {1252, "Übersicht.txt", "dc62657273696368742e747874"},
        {1252, "Straße99", "53747261df653939"},
        {1251, "документ.doc", "e4eeeaf3ece5edf22e646f63"},
        {1251, "секрет123", "f1e5eaf0e5f2313233"},
        {932, "メモ.bin", "838183822e62696e"},
        {932, "ひみつ", "82d082dd82c2"},
        {cp::kUtf8, "résumé", "72c3a973756dc3a9"},
    };
    for (const auto& c : cases) {
        auto bytes = cp::fromUtf8(c.page, c.text);
        EXPECT_TRUE(bytes.exact) << c.text;
        EXPECT_EQ(hex(bytes.bytes), c.bytes) << c.text;
        auto text = cp::toUtf8(c.page, bytes.bytes);
        EXPECT_TRUE(text.exact) << c.text;
        EXPECT_EQ(text.bytes, c.text);
    }
}

std::string unhex(const std::string& h) {
    std::string out;
    for (std::size_t i = 0; i + 1 < h.size(); i += 2)
        out += static_cast<char>(std::stoul(h.substr(i, 2), nullptr, 16));
    return out;
}

// Every name and password of the reference containers, as the manifest gives their text and the
// bytes Windows stored: to those bytes and back to the same text, nothing composed on the way
// (cp1258 keeps a + U+0300 as 61 CC, cp1255 its points as points, not U+FB4B).
TEST(CodePage, EveryReferenceNameAndPasswordConvertsToTheBytesWindowsStored) {
    std::ifstream in(pellix::test::testData() / "vectors" / "codepages" / "MANIFEST.tsv");
    std::string line;
    std::getline(in, line);
    int rows = 0;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::stringstream cells(line);
        for (std::string cell; std::getline(cells, cell, '\t');) f.push_back(cell);
        ASSERT_EQ(f.size(), 7u) << line;
        auto page = cp::parse(f[1]);
        ASSERT_TRUE(page) << f[1];
        ++rows;
        for (auto [text, bytes, typed] : {std::tuple{f[3], f[4], false}, std::tuple{f[5], f[6], true}}) {
            SCOPED_TRACE(f[0] + ": " + text);
            auto stored = typed ? cp::fromTypedUtf8(*page, text) : cp::fromUtf8(*page, text);
            EXPECT_TRUE(stored.exact);
            EXPECT_EQ(hex(stored.bytes), bytes);
            auto back = cp::toUtf8(*page, unhex(bytes));
            EXPECT_TRUE(back.exact);
            EXPECT_EQ(back.bytes, text);
        }
    }
    EXPECT_GE(rows, 11);
}

// Names convert as Windows' own conversion does, letter for letter: a composed à is cp1258's E0,
// and a toned letter cp1258 has no byte for is '?', as WC_NO_BEST_FIT_CHARS gives it, never its
// letter and tone taken apart.
TEST(CodePage, NamesAreNeitherComposedNorDecomposed) {
    struct Case {
        unsigned page;
        const char* text;
        const char* bytes;
        bool exact;
    } cases[] = {
        {1258, "T\u00E0i", "54e069", true},
        {1258, "Ta\u0300i", "5461cc69", true},
        {1258, "\u1EA1.txt", "3f2e747874", false},
        {1255, "\u05D5\u05B9", "e5c9", true},
        {1255, "\uFB4B", "3f", false},
        {1252, "e\u0301", "653f", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto bytes = cp::fromUtf8(c.page, c.text);
        EXPECT_EQ(bytes.exact, c.exact);
        EXPECT_EQ(hex(bytes.bytes), c.bytes);
    }
    EXPECT_EQ(cp::toUtf8(1255, "\xE5\xC9").bytes, "\u05D5\u05B9");
    EXPECT_EQ(cp::toUtf8(1258, "\x61\xCC").bytes, "a\u0300");
}

// A password is what the keys give on Windows. Windows' Vietnamese keyboard (KBDVNTC) has keys for
// ă â ê ô ơ ư đ and types each tone as a combining mark after its letter, so a toned letter
// composed here (by an input method) is taken as that letter and its tone mark.
TEST(CodePage, ATypedVietnamesePasswordIsTheLetterThenItsToneAsWindowsKeyboardTypesIt) {
    PELLIX_POSIX_HOST_ONLY();
    struct Case {
        unsigned page;
        const char* typed;
        const char* bytes;
    } cases[] = {
        {1258, "c\u00E0 ph\u00EA", "6361cc207068ea"},          // composed
        {1258, "ca\u0300 phe\u0302", "6361cc207068ea"},        // fully decomposed
        {1258, "ca\u0300 ph\u00EA", "6361cc207068ea"},         // as the keyboard gave it
        {1258, "\u1EB7 a\u0323\u0306", "e3f220e3f2"},          // ă + dot below, both ways
        {1258, "\u1EDD\u1EEA\u00DD", "f5ccddcc59ec"},          // horn letters, capitals, acute
        {1258, "\u0111\u00F1\u00FC", "f0f1fc"},                // no tone: kept as typed
        {1252, "c\u00E0 ph\u00EA", "63e0207068ea"},            // other code pages: as typed
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        auto bytes = cp::fromTypedUtf8(c.page, c.typed);
        EXPECT_TRUE(bytes.exact);
        EXPECT_EQ(hex(bytes.bytes), c.bytes);
    }
    // A tone on a letter the keyboard has no key for is left as typed, and cp1258 cannot hold it.
    EXPECT_FALSE(cp::fromTypedUtf8(1258, "\u01F9").exact);
}

// lkf meets the user's own encoding: UTF-8 mostly, a Windows code page for a locale such as
// ru_RU.CP1251 (taken with Windows' tables too), any other through the system's converter.
TEST(CodePage, TextInTheLocalesEncodingCrossesToTheCodePage) {
    struct Case {
        unsigned page;
        const char* charset;
        std::string text;   // in the charset
        std::string bytes;  // in the code page
        bool exact;
        bool posixOnly = false;  // Windows names no other encodings
    } cases[] = {
        {1251, "CP1251", "\xE4\xEE\xEA", "\xE4\xEE\xEA", true},
        {1258, "windows-1258", "Ta\xCCi", "Ta\xCCi", true},
        {932, "cp1251", "\xE4", "\x84\x74", true},
        {1252, "ISO-8859-1", "\xE4\xDF", "\xE4\xDF", true, true},
        {1251, "ISO-8859-1", "\xE4", "?", false, true},
        {1252, "UTF-8", "\xC3\xA4", "\xE4", true},
    };
    for (const auto& c : cases) {
        if (c.posixOnly && !pellix::test::kPosixHost) continue;
        SCOPED_TRACE(std::string(c.charset) + " to cp" + std::to_string(c.page));
        auto bytes = cp::fromCharset(c.page, c.text, c.charset);
        EXPECT_EQ(bytes.exact, c.exact);
        EXPECT_EQ(hex(bytes.bytes), hex(c.bytes));
        if (!c.exact) continue;
        auto back = cp::toCharset(c.page, bytes.bytes, c.charset);
        EXPECT_TRUE(back.exact);
        EXPECT_EQ(hex(back.bytes), hex(c.text));
    }
    EXPECT_FALSE(cp::fromCharset(1252, "x\xE4", "NO-SUCH-CHARSET").exact);
}

TEST(CodePage, WhatHasNoCounterpartIsMarkedAndStandsInAsQuestionMarks) {
    // One '?' per character the code page lacks, as Windows' own conversion gives.
    auto cyrillicInWestern = cp::fromUtf8(1252, "a\xD0\xB4\xD0\xBE.txt");  // "aдо.txt"
    EXPECT_FALSE(cyrillicInWestern.exact);
    EXPECT_EQ(cyrillicInWestern.bytes, "a??.txt");

    auto brokenText = cp::fromUtf8(1252, "a\xFF" "b");
    EXPECT_FALSE(brokenText.exact);
    EXPECT_EQ(brokenText.bytes, "a?b");

    // Windows' tables give every byte of cp1252 a character (0x81 is U+0081); cp1253 has none for
    // 0xAA, and in cp932 a lead byte alone or before a byte that ends no pair is none. Windows
    // puts its default character in such a gap, this machine U+FFFD; both say it was not exact.
    EXPECT_TRUE(cp::toUtf8(1252, "").exact);
    auto control = cp::toUtf8(1252, "x\x81y");
    EXPECT_TRUE(control.exact);
    EXPECT_EQ(control.bytes, "x\xC2\x81y");
    for (auto [page, bytes] : {std::pair{1253u, std::string("x\xAAy")},
                               std::pair{932u, std::string("x\x83")},
                               std::pair{932u, std::string("\x81 y")}}) {
        auto text = cp::toUtf8(page, bytes);
        EXPECT_FALSE(text.exact) << page;
        if (pellix::test::kPosixHost) {
            EXPECT_NE(text.bytes.find("\xEF\xBF\xBD"), std::string::npos) << page;
        }
    }
    // The byte after a lead byte that makes no pair with it stands for itself.
    if (pellix::test::kPosixHost) {
        EXPECT_EQ(cp::toUtf8(932, "\x81 y").bytes, "\xEF\xBF\xBD y");
    }
}

}  // namespace
