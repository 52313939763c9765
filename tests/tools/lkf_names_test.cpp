// SPDX-License-Identifier: GPL-3.0-or-later
// How lkf joins a folder the user typed and a file name: one separator between them, whatever
// the folder ended in, and a folder's own bytes kept as typed.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/tools/lkf/names.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

namespace {

struct Join {
    std::string folder;
    std::string joined;  // folder joined with "a.txt"
};

void expectJoins(const std::vector<Join>& cases) {
    for (const Join& c : cases) {
        SCOPED_TRACE("folder \"" + c.folder + "\"");
        EXPECT_EQ(lkf::joinPath(c.folder, "a.txt"), c.joined);
    }
}

TEST(LkfJoinPath, TakesOneSeparatorWhateverTheFolderEndsIn) {
    expectJoins({
        {"out/", "out/a.txt"},
        {"out//", "out/a.txt"},
        {"out///", "out/a.txt"},
        {"a//b/", "a//b/a.txt"},  // only the end is the join; the rest stays as typed
        {"/", "/a.txt"},
        {"//", "/a.txt"},
        {"", "a.txt"},
#ifdef _WIN32
        {"out", "out\\a.txt"},
        {"out\\", "out\\a.txt"},
        {"out\\\\", "out\\a.txt"},
        {"out\\/", "out\\a.txt"},
        {"out/\\", "out/a.txt"},
        {"C:\\", "C:\\a.txt"},
        {"C:\\\\", "C:\\a.txt"},
        {"C:/", "C:/a.txt"},
        {"C:", "C:a.txt"},  // C:'s current folder, not its root
        {"C:out", "C:out\\a.txt"},
        {"\\", "\\a.txt"},
        {"\\\\server\\share", "\\\\server\\share\\a.txt"},
        {"\\\\server\\share\\", "\\\\server\\share\\a.txt"},
        {"\\\\server\\share\\\\", "\\\\server\\share\\a.txt"},
#else
        {"out", "out/a.txt"},
        {"out\\", "out\\/a.txt"},  // a backslash is part of a name here
        {"C:", "C:/a.txt"},
#endif
    });
}

#ifdef _WIN32
// Run in a process whose ANSI code page is cp932 (Japanese), where 0x5C is also the second byte
// of many characters: "\x95\x5C" is one of them, not a folder followed by a backslash.
TEST(LkfJoinPath, TakesNoSecondByteOfADoubleByteCharacterForASeparator) {
    ASSERT_EQ(::GetACP(), 932u) << "the test is registered to run under a Japanese locale";
    const std::string hyo = "\x95\x5C";  // a folder of one character
    expectJoins({
        {hyo, hyo + "\\a.txt"},
        {hyo + "\\", hyo + "\\a.txt"},
        {hyo + "\\\\", hyo + "\\a.txt"},
        {hyo + "/", hyo + "/a.txt"},
        {"out\\" + hyo, "out\\" + hyo + "\\a.txt"},
        {"C:\\" + hyo + hyo, "C:\\" + hyo + hyo + "\\a.txt"},
        // A half-width katakana is a single byte: the backslash after it is a separator.
        {"\xB1\\", "\xB1\\a.txt"},
        // A lead byte with nothing after it stands alone.
        {"out\x95", "out\x95\\a.txt"},
    });
    EXPECT_FALSE(lkf::endsInSeparator(hyo));
    EXPECT_TRUE(lkf::endsInSeparator(hyo + "\\"));
    EXPECT_TRUE(lkf::endsInSeparator("\xB1\\"));
}
#endif

}  // namespace
