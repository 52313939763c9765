#include "codepage.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "host_kind.h"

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
