// SPDX-License-Identifier: GPL-3.0-or-later
#include "src/platform/windows_calls.h"

#include <gtest/gtest.h>

#include "tests/support/scripted_prompter.h"
#include "tests/support/temp_pc.h"

namespace pellix {
namespace {

using test::PrompterScope;

TEST(MessageBoxA, FlagsBecomeIconAndButtonsAndAnswersComeBackAsIds) {
    using B = PromptButton;
    struct Case {
        win::UINT flags;
        PromptIcon icon;
        std::vector<PromptButton> buttons;
        PromptAnswer answer;
        int id;
    } cases[] = {
        {win::MB_OK, PromptIcon::None, {B::Ok}, PromptAnswer::Ok, win::IDOK},
        {win::MB_OK, PromptIcon::None, {B::Ok}, PromptAnswer::Closed, win::IDOK},
        {win::MB_OKCANCEL, PromptIcon::None, {B::Ok, B::Cancel}, PromptAnswer::Cancel, win::IDCANCEL},
        {win::MB_OKCANCEL, PromptIcon::None, {B::Ok, B::Cancel}, PromptAnswer::Closed, win::IDCANCEL},
        {win::MB_ICONINFORMATION, PromptIcon::Information, {B::Ok}, PromptAnswer::Ok, win::IDOK},
        {win::MB_ICONERROR, PromptIcon::Error, {B::Ok}, PromptAnswer::Ok, win::IDOK},
        {win::MB_ICONWARNING | win::MB_YESNO, PromptIcon::Warning, {B::Yes, B::No}, PromptAnswer::No,
         win::IDNO},
    };
    for (auto& c : cases) {
        PrompterScope script;
        script->expectMessageBox("Info", "text", c.icon, c.buttons, c.answer);
        EXPECT_EQ(win::MessageBoxA(nullptr, "text", "Info", c.flags), c.id) << c.flags;
    }
}

TEST(Registry, OpenQueryAndClose) {
    test::TempPc pc;
    pc.host().setRegistryString(win::HKEY_LOCAL_MACHINE, "Software\\X", "SystemRoot", "C:\\WINNT");
    win::HKEY key = 0;
    ASSERT_EQ(win::RegOpenKeyExA(win::HKEY_LOCAL_MACHINE, "Software\\X", 0, win::KEY_READ, &key), 0);
    char data[4];
    win::DWORD size = sizeof data;
    EXPECT_EQ(win::RegQueryValueExA(key, "SystemRoot", nullptr, nullptr, reinterpret_cast<win::BYTE*>(data), &size),
              static_cast<win::LONG>(win::ERROR_MORE_DATA));
    EXPECT_EQ(size, 9u);
    char big[16];
    size = sizeof big;
    EXPECT_EQ(win::RegQueryValueExA(key, "SystemRoot", nullptr, nullptr, reinterpret_cast<win::BYTE*>(big), &size), 0);
    EXPECT_STREQ(big, "C:\\WINNT");
    EXPECT_NE(win::RegQueryValueExA(key, "Missing", nullptr, nullptr, nullptr, &size), 0);
    EXPECT_EQ(win::RegCloseKey(key), 0);
    EXPECT_NE(win::RegCloseKey(key), 0);
    EXPECT_NE(win::RegOpenKeyExA(win::HKEY_LOCAL_MACHINE, "Software\\Y", 0, win::KEY_READ, &key), 0);
}

// Only a drive's root names a drive, as on Windows, and asking leaves the last error alone.
TEST(Drives, GetDriveTypeAnswersForDriveRootsOnly) {
    test::TempPc pc("CE");
    pc.host().setDriveKind('E', DriveKind::Removable);
    struct Case {
        const char* root;
        win::UINT type;
    } cases[] = {
        {"C:\\", win::DRIVE_FIXED},         {"E:\\", win::DRIVE_REMOVABLE},
        {"e:\\", win::DRIVE_REMOVABLE},     {"E:/", win::DRIVE_REMOVABLE},
        {"D:\\", win::DRIVE_NO_ROOT_DIR},   {"E:", win::DRIVE_NO_ROOT_DIR},
        {"E:\\secure\\", win::DRIVE_NO_ROOT_DIR}, {"E", win::DRIVE_NO_ROOT_DIR},
        {"1:\\", win::DRIVE_NO_ROOT_DIR},   {"", win::DRIVE_NO_ROOT_DIR},
        {nullptr, win::DRIVE_NO_ROOT_DIR},
    };
    for (auto& c : cases) {
        win::SetLastError(win::ERROR_ACCESS_DENIED);
        EXPECT_EQ(win::GetDriveTypeA(c.root), c.type) << (c.root ? c.root : "null");
        EXPECT_EQ(win::GetLastError(), win::ERROR_ACCESS_DENIED);
    }
}

TEST(Files, MoveFileExReplacesOnlyWhenAsked) {
    test::TempPc pc;
    pc.write("E:\\a", "a");
    pc.write("E:\\b", "b");
    EXPECT_FALSE(win::MoveFileExA("E:\\a", "E:\\b", 0));
    EXPECT_EQ(win::GetLastError(), win::ERROR_ALREADY_EXISTS);
    EXPECT_FALSE(win::MoveFileExA("E:\\a", "E:\\b", 0x2));  // copying is not offered
    EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_PARAMETER);
    EXPECT_EQ(pc.read("E:\\b"), "b");
    EXPECT_TRUE(win::MoveFileExA("E:\\a", "E:\\b", win::MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(pc.read("E:\\b"), "a");
    EXPECT_FALSE(pc.exists("E:\\a"));
}

TEST(Files, MoveDeleteCreateAndAttributes) {
    test::TempPc pc;
    pc.write("E:\\a", "a");
    EXPECT_TRUE(win::CreateDirectoryA("E:\\d", nullptr));
    EXPECT_FALSE(win::CreateDirectoryA("E:\\d", nullptr));
    EXPECT_EQ(win::GetLastError(), win::ERROR_ALREADY_EXISTS);
    EXPECT_TRUE(win::GetFileAttributesA("E:\\d") & win::FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_TRUE(win::MoveFileA("E:\\a", "E:\\d\\a"));
    EXPECT_EQ(win::GetFileAttributesA("E:\\a"), win::INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(win::DeleteFileA("E:\\d\\a"));
    EXPECT_FALSE(win::DeleteFileA("E:\\d\\a"));
}

}  // namespace
}  // namespace pellix
