// SPDX-License-Identifier: GPL-3.0-or-later
// Where a path may be cut in a double-byte code page: at a '\' that is a character of its own,
// never at the 0x5C second byte of a character (cp932's 表 is 95 5C, cp950's 功 A5 5C).

#include <gtest/gtest.h>

#include <string>

#include "src/platform/dbcs.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

namespace pellix::dbcs {
namespace {

struct Path {
    unsigned cp;
    std::string path;
    std::string last;         // what follows the last '\', '/' or ':'
    std::size_t slashesAtEnd; // backslashes that end it
};

// Names with a 0x5C second byte in the middle and at the end, in each double-byte code page
// that has one, beside their single-byte neighbours.
const Path kPaths[] = {
    {932, "C:\\data\\\x95\x5C\x8E\xA6.txt", "\x95\x5C\x8E\xA6.txt", 0},  // 表示.txt
    {932, "C:\\data\\\x83\x5C\x83\x74\x83\x67\x95\x5C", "\x83\x5C\x83\x74\x83\x67\x95\x5C", 0},
    {932, "\x95\x5C\\", "", 1},                 // the folder 表 and a separator
    {932, "\x95\x5C\\\\", "", 2},
    {932, "out\\\xB1\\", "", 1},                // a half-width katakana is one byte
    {932, "out\\\xB1\\x", "x", 0},
    {932, "out\\\x95", "\x95", 0},              // a lead byte at the end stands alone
    {932, "a\\\x83\x5C:b", "b", 0},             // ソ, then a drive's colon
    {950, "E:\\secure\\\xB3\x5C\xA5\x5C.txt", "\xB3\x5C\xA5\x5C.txt", 0},  // 許功.txt
    {950, "E:\\\xB3\x5C\xA5\x5C", "\xB3\x5C\xA5\x5C", 0},
    {936, "C:\\\x81\x5C\x8A\x5C.txt", "\x81\x5C\x8A\x5C.txt", 0},  // 乗奬.txt
    {936, "C:\\\x8A\x5C", "\x8A\x5C", 0},
    {949, "C:\\\xB9\xAE\\\xBC\xAD", "\xBC\xAD", 0},  // 문\서: Korean has no 0x5C second byte
    // In a single-byte code page every 0x5C is a backslash.
    {1252, "C:\\data\\\x95\x5C\x8E\xA6.txt", "\x8E\xA6.txt", 0},
    {1252, "C:\\\x95\x5C", "", 1},
    {65001, "C:\\\xE8\xA1\xA8\\x", "x", 0},
};

TEST(DoubleBytePaths, AreCutOnlyAtSeparatorsThatAreCharactersOfTheirOwn) {
    for (const Path& p : kPaths) {
        SCOPED_TRACE("cp" + std::to_string(p.cp) + " path of " + std::to_string(p.path.size()) +
                     " bytes, ending in " + p.last);
        EXPECT_EQ(afterLastOf(p.cp, p.path, "\\/:"), p.last);
        EXPECT_EQ(countAtEnd(p.cp, p.path, "\\"), p.slashesAtEnd);
        EXPECT_EQ(endsWithOneOf(p.cp, p.path, "\\"), p.slashesAtEnd > 0);
    }
}

TEST(DoubleBytePaths, JoinWithOneBackslashUnlessTheFolderEndsInOne) {
    EXPECT_EQ(joinPath(932, "C:\\\x95\x5C", "a"), "C:\\\x95\x5C\\a");
    EXPECT_EQ(joinPath(932, "C:\\\x95\x5C\\", "a"), "C:\\\x95\x5C\\a");
    EXPECT_EQ(joinPath(950, "E:\\\xA5\x5C", "a"), "E:\\\xA5\x5C\\a");
    EXPECT_EQ(joinPath(1252, "C:\\\x95\x5C", "a"), "C:\\\x95\x5C" "a");
    EXPECT_EQ(joinPath(932, "", "a"), "\\a");
}

TEST(DoubleBytePaths, AreSplitIntoTheirComponents) {
    const std::string path = "\x95\x5C\\\x83\x5C\\\\x";
    std::size_t first = findFirstOf(932, path, "\\");
    EXPECT_EQ(first, 2u);
    EXPECT_EQ(findFirstOf(932, path, "\\", first + 1), 5u);
    EXPECT_EQ(findFirstOf(932, path, "\\", 7), npos);
    EXPECT_EQ(findFirstOf(1252, path, "\\"), 1u);
}

TEST(DoubleBytePaths, LeadBytesAreThoseOfEachCodePage) {
    // Shift JIS leaves 0xA0 to 0xDF to the half-width katakana.
    EXPECT_TRUE(isLeadByte(932, 0x81));
    EXPECT_TRUE(isLeadByte(932, 0x9F));
    EXPECT_FALSE(isLeadByte(932, 0xA0));
    EXPECT_FALSE(isLeadByte(932, 0xDF));
    EXPECT_TRUE(isLeadByte(932, 0xE0));
    EXPECT_TRUE(isLeadByte(932, 0xFC));
    EXPECT_FALSE(isLeadByte(932, 0xFD));
    for (unsigned cp : {936u, 949u, 950u}) {
        EXPECT_FALSE(isLeadByte(cp, 0x80)) << cp;
        EXPECT_TRUE(isLeadByte(cp, 0x81)) << cp;
        EXPECT_TRUE(isLeadByte(cp, 0xFE)) << cp;
        EXPECT_FALSE(isLeadByte(cp, 0xFF)) << cp;
    }
    for (unsigned b = 0; b < 0x80; ++b)
        for (unsigned cp : {932u, 936u, 949u, 950u})
            EXPECT_FALSE(isLeadByte(cp, static_cast<unsigned char>(b))) << cp << " " << b;
}

#ifdef _WIN32
// The table must be the system's own: Windows cuts the paths the program hands it by these.
TEST(DoubleBytePaths, LeadBytesAgreeWithTheSystem) {
    for (unsigned cp : {932u, 936u, 949u, 950u, 1250u, 1251u, 1252u, 1253u, 874u}) {
        CPINFO info{};
        if (!::GetCPInfo(cp, &info)) {
            ADD_FAILURE() << "the system has no code page " << cp;
            continue;
        }
        for (unsigned b = 0; b < 256; ++b)
            EXPECT_EQ(isLeadByte(cp, static_cast<unsigned char>(b)),
                      ::IsDBCSLeadByteEx(cp, static_cast<BYTE>(b)) != FALSE)
                << "cp" << cp << " byte " << b;
    }
}
#endif

}  // namespace
}  // namespace pellix::dbcs
