// SPDX-License-Identifier: GPL-3.0-or-later
// The one rule by which both the window and lkf turn a stored name into the name of a file they
// write: a name one refuses, the other never writes.

#include "src/core/stored_name.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/temp_pc.h"

namespace pellix::core {
namespace {

using namespace std::string_literals;

struct Case {
    std::string stored;
    std::string name;  // "" when refused
    NameRefusal refusal = NameRefusal::None;
    bool cut = false;
};

void check(unsigned codePage, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.stored) + " in cp" + std::to_string(codePage));
        StoredFileName got = storedNameAsFileName(codePage, c.stored);
        EXPECT_EQ(got.refusal, c.refusal) << refusalText(got.refusal);
        EXPECT_EQ(got.name, c.name);
        EXPECT_EQ(got.cut, c.cut);
    }
}

TEST(StoredName, OnlyTheLastComponentOfAPathIsEverAFileName) {
    check(1252, {
                    {"report.doc", "report.doc"},
                    {"..\\..\\evil.txt", "evil.txt", NameRefusal::None, true},
                    {"C:\\Users\\x\\b.txt", "b.txt", NameRefusal::None, true},
                    {"d:c.txt", "c.txt", NameRefusal::None, true},
                    {"../up.txt", "up.txt", NameRefusal::None, true},
                    {"/etc/passwd-copy", "passwd-copy", NameRefusal::None, true},
                    // What the cut leaves behind is not looked at.
                    {"ctl\x01\\tab\there\\fine.txt", "fine.txt", NameRefusal::None, true},
                    {"nul\0\\fine.txt"s, "fine.txt", NameRefusal::None, true},
                    {"", "", NameRefusal::Empty},
                    {"dir/", "", NameRefusal::Empty, true},
                    {"C:", "", NameRefusal::Empty, true},
                    {".", "", NameRefusal::DotsOnly},
                    {"..", "", NameRefusal::DotsOnly},
                    {"dir\\...", "", NameRefusal::DotsOnly, true},
                    {".hidden", ".hidden"},
                    {"a..b", "a..b"},
                });
}

// Where the window and lkf used to part: the window wrote these (the NUL one as "nul"), lkf
// refused them.
TEST(StoredName, ControlCharactersAndNulBytesAreRefusedWhereverTheyStand) {
    check(1252, {
                    {"esc\x1B[2J.txt", "", NameRefusal::HoldsControl},
                    {"tab\there.txt", "", NameRefusal::HoldsControl},
                    {"line\nbreak.txt", "", NameRefusal::HoldsControl},
                    {"cr\r.txt", "", NameRefusal::HoldsControl},
                    {"del\x7F.txt", "", NameRefusal::HoldsControl},
                    {"\x1F", "", NameRefusal::HoldsControl},
                    {"x\\bell\a", "", NameRefusal::HoldsControl, true},
                    {"nul\0tail.txt"s, "", NameRefusal::HoldsNul},
                    {"\0"s, "", NameRefusal::HoldsNul},
                    // Bytes above 0x7F are the code page's letters, not controls.
                    {"caf\xE9\xA0\x81.txt", "caf\xE9\xA0\x81.txt"},
                });
}

TEST(StoredName, NamesOf512BytesOrMoreAreNoNamesTheProgramWrites) {
    const std::string longest(kLongestStoredName, 'n');
    check(1252, {
                    {longest, longest},
                    {longest + "n", "", NameRefusal::TooLong},
                    {"dir\\" + longest, longest, NameRefusal::None, true},
                });
}

// In the double-byte code pages the second byte of a character may be 0x5C: it separates
// nothing there, and the name is cut only at a backslash of its own.
TEST(StoredName, SeparatorsAreCharactersOfTheCodePage) {
    const std::string hyou = "\x95\x5C";  // 表 in cp932
    const std::string kyo = "\xB3\x5C";   // 許 in cp950
    const std::string sou = "\x83\x5C";   // ソ in cp932
    check(932, {
                   {hyou + "\x8E\xA6.txt", hyou + "\x8E\xA6.txt"},
                   {"dir\\" + hyou + ".txt", hyou + ".txt", NameRefusal::None, true},
                   {sou + "\\" + hyou, hyou, NameRefusal::None, true},
                   // A name ending in the second byte 0x5C is a name, not a folder.
                   {"x" + hyou, "x" + hyou},
               });
    check(950, {{kyo + ".doc", kyo + ".doc"}, {"a:" + kyo, kyo, NameRefusal::None, true}});
    // The same bytes in a single-byte code page are two characters, the second a backslash.
    check(1252, {{hyou + "\x8E\xA6.txt", "\x8E\xA6.txt", NameRefusal::None, true}});
    EXPECT_EQ(lastComponent(932, "C:\\" + hyou), hyou);
    EXPECT_EQ(lastComponent(1252, "C:\\" + hyou), "");
    // Another system's paths give their own separators.
    EXPECT_EQ(lastComponent(65001, "dir/a\\b:c", "/"), "a\\b:c");
}

// In a folder of the host: what the host cannot name, or cannot hold as a path, goes too.
TEST(StoredName, InAFolderTheHostsOwnRulesAndLengthCount) {
    test::TempPc pc("CE");
    pc.mkdir("C:\\data");
    EXPECT_EQ(storedNameIn(pc.host(), "..\\a.txt", "C:\\data\\").name, "a.txt");
    EXPECT_EQ(storedNameIn(pc.host(), "esc\x1B.txt", "C:\\data\\").refusal,
              NameRefusal::HoldsControl);
    // A character the code page has no counterpart for is listed as '?', which names no file.
    EXPECT_EQ(storedNameIn(pc.host(), "what?.txt", "C:\\data\\").refusal,
              NameRefusal::NotUsableHere);
    // 300 bytes: within what a container may store, beyond what a file system takes.
    StoredFileName tooLong = storedNameIn(pc.host(), std::string(300, 'n'), "C:\\data\\");
    EXPECT_EQ(tooLong.refusal, NameRefusal::TooLongHere);
    EXPECT_EQ(tooLong.name, "");
}

}  // namespace
}  // namespace pellix::core
