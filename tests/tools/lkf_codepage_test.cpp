// SPDX-License-Identifier: GPL-3.0-or-later
// lkf between the user's encoding and the code page of the Windows system that wrote a container:
// the reference containers of systems set to other languages, opened with the password typed as
// text, and written again byte for byte.

#include <stdlib.h>

#include <map>
#include <set>

#include "tests/tools/lkf_fixture.h"

namespace {

using namespace lkf::test;

struct CodePageRow {
    std::string container, codePage, plain, storedName, password;
};

std::vector<CodePageRow> codePageManifest() {
    std::ifstream in(vectors() / "codepages" / "MANIFEST.tsv");
    std::vector<CodePageRow> rows;
    std::string line;
    std::getline(in, line);  // column names
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::stringstream ss(line);
        for (std::string cell; std::getline(ss, cell, '\t');) f.push_back(cell);
        if (f.size() == 7) rows.push_back({f[0], f[1], f[2], f[3], f[5]});
    }
    return rows;
}

std::function<void()> environment(std::string name, std::string value) {
    return [name, value] { ::setenv(name.c_str(), value.c_str(), 1); };
}

class LkfCodePages : public LkfTool {};

// A locale of a language whose Windows code page it is.
const std::map<std::string, std::string> kLanguageOf = {
    {"cp1252", "de_DE.UTF-8"}, {"cp1251", "ru_RU.UTF-8"}, {"cp932", "ja_JP.UTF-8"},
    {"cp1253", "el_GR.UTF-8"}, {"cp1254", "tr_TR.UTF-8"}, {"cp1255", "he_IL.UTF-8"},
    {"cp1256", "ar_EG.UTF-8"}, {"cp1258", "vi_VN.UTF-8"}, {"cp936", "zh_CN.UTF-8"},
    {"cp949", "ko_KR.UTF-8"}, {"cp950", "zh_TW.UTF-8"},
};

TEST_F(LkfCodePages, TheReferenceContainersOpenWithThePasswordAsTextAndComeBackByteForByte) {
    auto rows = codePageManifest();
    ASSERT_EQ(rows.size(), 11u);
    for (const auto& row : rows) {
        const std::string number = row.codePage.substr(2);
        ASSERT_TRUE(kLanguageOf.count(row.codePage)) << row.codePage;
        const std::string language = kLanguageOf.at(row.codePage);
        // Three ways to name the code page: the option, the variable, the locale's language.
        struct Way {
            std::string what;
            std::vector<std::string> option;
            std::function<void()> inChild;
        };
        const std::vector<Way> ways = {
            {"--codepage", {"--codepage", row.codePage}, {}},
            {"PELLIXLOCK_CODEPAGE", {}, environment("PELLIXLOCK_CODEPAGE", "windows-" + number)},
            {"the locale", {}, environment("LC_ALL", language)},
        };
        const std::string container = (vectors() / "codepages" / row.container).string();
        for (const auto& way : ways) {
            SCOPED_TRACE(row.container + " through " + way.what);
            fs::remove_all(root_ / "out");
            fs::create_directories(root_ / "out");
            auto args = std::vector<std::string>{"decrypt", "--password-stdin"};
            args.insert(args.end(), way.option.begin(), way.option.end());
            args.insert(args.end(), {container, "out"});
            Outcome dec = lkf(args, row.password + "\n", way.inChild);
            ASSERT_EQ(dec.exitCode, 0) << dec.err;
            std::map<std::string, std::string> expected = {
                {"out", "folder"}, {"out/" + row.storedName, vector("codepages/" + row.plain)}};
            auto after = tree();
            std::erase_if(after, [](const auto& e) { return e.first.rfind("out", 0) != 0; });
            EXPECT_EQ(after, expected);

            // The plain file under the stored name's text gives back the container.
            args = {"encrypt", "--password-stdin"};
            args.insert(args.end(), way.option.begin(), way.option.end());
            args.insert(args.end(), {"out/" + row.storedName, "made.lkf"});
            Outcome enc = lkf(args, row.password + "\n", way.inChild);
            ASSERT_EQ(enc.exitCode, 0) << enc.err;
            EXPECT_EQ(enc.err, "");
            EXPECT_EQ(read("made.lkf"), vector("codepages/" + row.container));
            fs::remove(root_ / "made.lkf");

            args = {"info"};
            args.insert(args.end(), way.option.begin(), way.option.end());
            args.push_back(container);
            Outcome info = lkf(args, "", way.inChild);
            EXPECT_TRUE(contains(info.out, "stored name     \"" + row.storedName + "\" (" +
                                               row.codePage + ")\n"))
                << info.out;
        }
    }
}

TEST_F(LkfCodePages, InfoShowsTheStoredNameAsTextItsBytesAndTheCodePage) {
    const std::string memo = (vectors() / "codepages" / "cp932-memo.lkf").string();
    Outcome japanese = lkf({"info", "--codepage", "932", memo});
    EXPECT_TRUE(contains(japanese.out, "stored name     \"\u30E1\u30E2.bin\" (cp932)\n"))
        << japanese.out;
    EXPECT_TRUE(contains(japanese.out, "name bytes      83 81 83 82 2E 62 69 6E\n"))
        << japanese.out;
    // In cp950 the pair 83 81 is no character: the bytes are still shown.
    Outcome chinese = lkf({"info", "--codepage", "950", memo});
    EXPECT_EQ(chinese.exitCode, 0);
    EXPECT_TRUE(contains(chinese.out, "stored name     (no text of cp950)\n")) << chinese.out;
    EXPECT_TRUE(contains(chinese.out, "name bytes      83 81 83 82 2E 62 69 6E\n"))
        << chinese.out;
}

TEST_F(LkfCodePages, WhatTheCodePageCannotHoldIsRefusedWithTheReason) {
    const std::string dokument = (vectors() / "codepages" / "cp1251-dokument.lkf").string();
    fs::create_directories(root_ / "out");
    struct Case {
        std::vector<std::string> args;
        std::string input;
        std::string said;
    };
    write("\u30E1\u30E2.bin", "memo");
    write("r\xC3\xA9sum\xC3\xA9.txt", "cv");
    const std::vector<Case> cases = {
        // A stored name whose bytes are no text of the code page is no usable file name.
        {{"decrypt", "--password-stdin", "--codepage", "950",
          (vectors() / "codepages" / "cp932-memo.lkf").string(), "out"},
         "\xE3\x81\xB2\xE3\x81\xBF\xE3\x81\xA4\n",
         "cannot be used as a file name (its bytes are no text of cp950)"},
        // A password with a character the code page lacks cannot match.
        {{"decrypt", "--password-stdin", dokument, "out"},
         "\xD1\x81\xD0\xB5\xD0\xBA\xD1\x80\xD0\xB5\xD1\x82" "123\n",
         "the password cannot be that of a container written in cp1252: cp1252 has no character "
         "for some of it"},
        {{"check", "--password-stdin", "--codepage", "1251", dokument}, "Stra\xC3\x9F" "e99\n",
         "cannot be that of a container written in cp1251"},
        // Nothing is encrypted under a name or a password the code page cannot hold.
        {{"encrypt", "--password-stdin", "\u30E1\u30E2.bin", "x.lkf"}, "abcd\n",
         "the name \"\u30E1\u30E2.bin\" of \u30E1\u30E2.bin cannot be stored in cp1252: cp1252 "
         "has no character for some of it"},
        {{"encrypt", "--password-stdin", "--codepage", "1251", "r\xC3\xA9sum\xC3\xA9.txt",
          "x.lkf"},
         "abcd\n", "cannot be stored in cp1251"},
        {{"encrypt", "--password-stdin", "r\xC3\xA9sum\xC3\xA9.txt", "x.lkf"},
         "\xE3\x81\xB2\xE3\x81\xBF\xE3\x81\xA4\n", "the password cannot be stored in cp1252"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        auto before = tree();
        Outcome o = lkf(c.args, c.input);
        EXPECT_EQ(o.exitCode, 1);
        EXPECT_TRUE(contains(o.err, c.said)) << o.err;
        EXPECT_EQ(tree(), before);
    }

    // A name that is no text of the locale's encoding is not stored as if it were.
    write("bad\xFF.txt", "x");
    Outcome badName = lkf({"encrypt", "--password-stdin", "bad\xFF.txt", "x.lkf"}, "abcd\n");
    EXPECT_EQ(badName.exitCode, 1);
    EXPECT_TRUE(contains(badName.err, "it is no text in the encoding of your locale (UTF-8)"))
        << badName.err;
    // Unless the names are taken as their bytes.
    Outcome asBytes =
        lkf({"encrypt", "--password-stdin", "--codepage", "utf-8", "bad\xFF.txt", "x.lkf"},
            "abcd\n");
    EXPECT_EQ(asBytes.exitCode, 0) << asBytes.err;
    EXPECT_TRUE(contains(lkf({"info", "--codepage", "utf-8", "x.lkf"}).out,
                         "name bytes      62 61 64 FF 2E 74 78 74\n"));

    Outcome unknown = lkf({"info", "--codepage", "437", dokument});
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_TRUE(contains(unknown.err, "--codepage 437 names no code page")) << unknown.err;
}

// Counted in the code page, as PellixLock counts them: the warnings follow those bytes.
TEST_F(LkfCodePages, PasswordLengthsAreCountedInTheCodePage) {
    write("a.txt", "x");
    // Nine characters, 18 bytes of UTF-8, 9 bytes in cp1252: nothing to warn about.
    Outcome nine = lkf({"encrypt", "--password-stdin", "a.txt", "nine.lkf"},
                       "\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F\xC3\xA4\n");
    EXPECT_EQ(nine.exitCode, 0) << nine.err;
    EXPECT_EQ(nine.err, "");
    // Three characters, 6 bytes in cp932: PellixLock takes it.
    Outcome secret = lkf({"encrypt", "--password-stdin", "--codepage", "932", "a.txt", "j.lkf"},
                         "\xE3\x81\xB2\xE3\x81\xBF\xE3\x81\xA4\n");
    EXPECT_EQ(secret.exitCode, 0) << secret.err;
    EXPECT_EQ(secret.err, "");
    // Seventeen characters of cp1252: only the first 16 count.
    std::string seventeen;
    for (int i = 0; i < 17; ++i) seventeen += "\xC3\xA4";
    Outcome many = lkf({"encrypt", "--password-stdin", "a.txt", "m.lkf"}, seventeen + "\n");
    EXPECT_TRUE(contains(many.err, "the password has 17 bytes in cp1252; only the first 16"))
        << many.err;
}

// Names whose double-byte characters end in 0x5C, the byte of '\\', are stored whole, without a
// warning that they hold a backslash, and come back whole into a folder.
TEST_F(LkfCodePages, NamesWithBackslashSecondBytesAreStoredAndRestoredWhole) {
    struct Name {
        std::string codePage, text, bytes;
    };
    const std::vector<Name> names = {
        {"932", "\u8868\u793A.txt", "95 5C 8E A6 2E 74 78 74"},                 // 表示.txt
        {"932", "\u30BD\u30D5\u30C8\u8868", "83 5C 83 74 83 67 95 5C"},       // ソフト表
        {"950", "\u8A31\u529F.txt", "B3 5C A5 5C 2E 74 78 74"},                 // 許功.txt
        {"950", "\u6A5F\u5BC6_\u8A31\u529F", "BE F7 B1 4B 5F B3 5C A5 5C"},   // 機密_許功
        {"936", "\u6587\u4EF6\u4E57", "CE C4 BC FE 81 5C"},                    // 文件乗
    };
    for (const Name& n : names) {
        SCOPED_TRACE("cp" + n.codePage + " " + n.text);
        fs::remove_all(root_ / "in");
        fs::remove_all(root_ / "out");
        fs::create_directories(root_ / "in");
        fs::create_directories(root_ / "out");
        write("in/" + n.text, "content of " + n.text);
        Outcome enc = lkf({"encrypt", "--password-stdin", "--codepage", n.codePage,
                           "in/" + n.text, "out/"},
                          "secret12\n");
        ASSERT_EQ(enc.exitCode, 0) << enc.err;
        EXPECT_EQ(enc.err, "lkf: wrote out/" + n.text + ".lkf\n");
        Outcome info = lkf({"info", "--codepage", n.codePage, "out/" + n.text + ".lkf"});
        EXPECT_TRUE(contains(info.out, "name bytes      " + n.bytes + "\n")) << info.out;
        fs::remove_all(root_ / "in");
        fs::create_directories(root_ / "in");
        Outcome dec = lkf({"decrypt", "--password-stdin", "--codepage", n.codePage,
                           "out/" + n.text + ".lkf", "in"},
                          "secret12\n");
        ASSERT_EQ(dec.exitCode, 0) << dec.err;
        EXPECT_EQ(read("in/" + n.text), "content of " + n.text);
    }
}

}  // namespace
