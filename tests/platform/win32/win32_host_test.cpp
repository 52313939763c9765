// SPDX-License-Identifier: GPL-3.0-or-later
// Windows itself as the host, under Wine: its drives, version, registry, mutexes and files.

#include "src/platform/win32/win32_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "src/startup/appstate.h"
#include "src/discovery/aspi.h"
#include "src/platform/win32/handle_file.h"
#include "src/discovery/passthrough.h"
#include "src/platform/system_host.h"
#include "src/platform/windows_calls.h"
#include "src/platform/win32/win32_error.h"
#include "src/platform/win_devices.h"

namespace {
// The program's registry roots and drive types, before the system header's macros of the same
// names.
constexpr win::HKEY kMachine = win::HKEY_LOCAL_MACHINE;
constexpr win::HKEY kUser = win::HKEY_CURRENT_USER;
constexpr win::UINT kFixedDrive = win::DRIVE_FIXED;
constexpr win::UINT kNoDrive = win::DRIVE_NO_ROOT_DIR;
}  // namespace

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace pellix {
namespace {

std::string readAll(HostFile& f) {
    std::string out;
    char buffer[256];
    for (std::int64_t n; (n = f.read(buffer, sizeof buffer)) > 0;) out.append(buffer, n);
    return out;
}

// A fresh folder under the user's Temp folder, with its files, made and removed through the
// system's own calls rather than the host's.
class Win32Files : public ::testing::Test {
protected:
    void SetUp() override {
        char temp[MAX_PATH];
        ASSERT_GT(::GetTempPathA(sizeof temp, temp), 0u);
        folder_ = std::string(temp) + "pellix-host-" + std::to_string(::GetCurrentProcessId()) +
                  "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        ASSERT_TRUE(::CreateDirectoryA(folder_.c_str(), nullptr));
    }
    void TearDown() override { removeTree(std::wstring(folder_.begin(), folder_.end())); }

    // Wide, so that a name the code page cannot hold is removed too.
    static void removeTree(const std::wstring& folder) {
        WIN32_FIND_DATAW found;
        HANDLE h = ::FindFirstFileW((folder + L"\\*").c_str(), &found);
        if (h != INVALID_HANDLE_VALUE) {
            do {
                std::wstring name = found.cFileName;
                if (name == L"." || name == L"..") continue;
                std::wstring path = folder + L"\\" + name;
                ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
                if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                    removeTree(path);
                else
                    ::DeleteFileW(path.c_str());
            } while (::FindNextFileW(h, &found));
            ::FindClose(h);
        }
        ::RemoveDirectoryW(folder.c_str());
    }

    std::string path(const std::string& name) const { return folder_ + "\\" + name; }

    void write(const std::string& name, const std::string& content) {
        int error = 0;
        auto f = host_.open(path(name), kWrite | kCreate | kTruncate, error);
        ASSERT_TRUE(f) << name << ": " << error;
        ASSERT_EQ(f->write(content.data(), content.size()),
                  static_cast<std::int64_t>(content.size()));
    }
    std::string read(const std::string& name) {
        int error = 0;
        auto f = host_.open(path(name), kRead, error);
        return f ? readAll(*f) : "<" + std::to_string(error) + ">";
    }

    Win32Host host_;
    std::string folder_;
};

TEST(Win32Host, IsTheHostOfThisSystem) {
    auto host = makeSystemHost();
    EXPECT_NE(dynamic_cast<Win32Host*>(host.get()), nullptr);
}

TEST(Win32Host, DrivesTheirKindsAndFreeSpace) {
    Win32Host host;
    win::DWORD drives = host.logicalDrives();
    ASSERT_TRUE(drives & (1u << ('C' - 'A')));
    EXPECT_EQ(host.driveKind('C'), DriveKind::Fixed);
    EXPECT_EQ(host.driveKind('c'), DriveKind::Fixed);
    EXPECT_EQ(host.hostPath("C:\\windows"), "C:\\windows");
    auto free = host.freeSpace('C');
    ASSERT_TRUE(free);
    EXPECT_GT(*free, 0u);

    char absent = 0;
    for (char d = 'Y'; d >= 'D' && !absent; --d)
        if (!(drives & (1u << (d - 'A')))) absent = d;
    ASSERT_NE(absent, 0) << "every letter is in use";
    EXPECT_EQ(host.driveKind(absent), DriveKind::None);
    EXPECT_FALSE(host.hostPath(std::string(1, absent) + ":\\secure"));
    EXPECT_FALSE(host.freeSpace(absent));

    // The program's own call answers the system's kinds in the system's numbers.
    installHost(std::make_unique<Win32Host>());
    EXPECT_EQ(win::GetDriveTypeA("C:\\"), kFixedDrive);
    EXPECT_EQ(win::GetDriveTypeA((std::string(1, absent) + ":\\").c_str()), kNoDrive);
    takeHost();
}

TEST(Win32Host, VersionIsTheLowWordOfMajorAndMinor) {
    Win32Host host;
    win::DWORD v = host.version();
    EXPECT_EQ(v & 0xFFFF0000u, 0u);
    EXPECT_GE(v & 0xFF, 5u) << "an NT system";
    EXPECT_EQ(v, ::GetVersion() & 0xFFFF);
}

TEST(Win32Host, ReadsTheRegistryAndNeverMakesAKey) {
    Win32Host host;
    const char* key = "Software\\Microsoft\\Windows NT\\CurrentVersion";
    EXPECT_TRUE(host.registryKeyExists(kMachine, key));
    auto root = host.registryString(kMachine, key, "SystemRoot");
    ASSERT_TRUE(root);
    for (char& ch : *root) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(*root, "C:\\WINDOWS");
    EXPECT_FALSE(host.registryString(kMachine, key, "NoSuchValueOfPellix"));

    const char* missing = "Software\\PellixLockNoSuchKey";
    EXPECT_FALSE(host.registryKeyExists(kMachine, missing));
    EXPECT_FALSE(host.registryString(kMachine, missing, "SystemRoot"));
    HKEY probe = nullptr;
    EXPECT_EQ(::RegOpenKeyExA(HKEY_LOCAL_MACHINE, missing, 0, KEY_READ, &probe),
              ERROR_FILE_NOT_FOUND);
}

TEST(Win32Host, RegistryValuesOfEveryShape) {
    const std::string key = "Software\\PellixLockTest" + std::to_string(::GetCurrentProcessId());
    HKEY k = nullptr;
    ASSERT_EQ(::RegCreateKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                nullptr, &k, nullptr),
              ERROR_SUCCESS);
    auto set = [&](const char* name, DWORD type, const void* data, DWORD size) {
        ASSERT_EQ(::RegSetValueExA(k, name, 0, type, static_cast<const BYTE*>(data), size),
                  ERROR_SUCCESS);
    };
    const std::string longText(300, 'x');
    DWORD number = 0x45;
    set("terminated", REG_SZ, "E", 2);
    set("unterminated", REG_SZ, "F", 1);
    set("expand", REG_EXPAND_SZ, "%SystemRoot%", 13);
    set("long", REG_SZ, longText.c_str(), static_cast<DWORD>(longText.size() + 1));
    set("empty", REG_SZ, "", 1);
    set("number", REG_DWORD, &number, sizeof number);
    ::RegCloseKey(k);

    Win32Host host;
    struct Case {
        const char* value;
        std::optional<std::string> expected;
    } cases[] = {
        {"terminated", "E"},     {"unterminated", "F"}, {"expand", "%SystemRoot%"},
        {"long", longText},      {"empty", ""},         {"number", std::nullopt},
        {"absent", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(host.registryString(kUser, key, c.value), c.expected) << c.value;
    ::RegDeleteKeyA(HKEY_CURRENT_USER, key.c_str());
}

TEST(Win32Host, NamedMutexesSeenThroughEveryHandle) {
    Win32Host host;
    const std::string name = "PellixLockTest" + std::to_string(::GetCurrentProcessId());
    win::DWORD error = 0;
    EXPECT_FALSE(host.openMutex(name, error));
    EXPECT_EQ(error, static_cast<win::DWORD>(ERROR_FILE_NOT_FOUND));
    {
        auto first = host.createMutex(name, error);
        ASSERT_TRUE(first);
        EXPECT_EQ(error, 0u);
        auto second = host.createMutex(name, error);
        ASSERT_TRUE(second);
        EXPECT_EQ(error, static_cast<win::DWORD>(ERROR_ALREADY_EXISTS));
        auto opened = host.openMutex(name, error);
        EXPECT_TRUE(opened);
        EXPECT_EQ(error, 0u);
        // The system's own call sees it too, as another copy of the program would.
        HANDLE h = ::OpenMutexA(SYNCHRONIZE, FALSE, name.c_str());
        EXPECT_NE(h, nullptr);
        if (h) ::CloseHandle(h);
    }
    EXPECT_FALSE(host.openMutex(name, error));
    EXPECT_EQ(error, static_cast<win::DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(Win32Files, WritesReadsAndSeeks) {
    write("a.txt", "hello world");
    int error = 0;
    auto f = host_.open(path("a.txt"), kRead | kWrite, error);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->seek(6, SEEK_SET), 6);
    EXPECT_EQ(f->write("W", 1), 1);
    EXPECT_EQ(f->seek(0, SEEK_END), 11);
    EXPECT_EQ(f->sync(), 0);
    f.reset();
    EXPECT_EQ(read("a.txt"), "hello World");
    write("a.txt", "new");  // kTruncate empties it first
    EXPECT_EQ(read("a.txt"), "new");

    EXPECT_FALSE(host_.open(path("a.txt"), kWrite | kCreate | kExclusive, error));
    EXPECT_EQ(error, EEXIST);
    EXPECT_FALSE(host_.open(path("missing"), kRead, error));
    EXPECT_EQ(error, ENOENT);
    EXPECT_FALSE(host_.open(folder_, kRead, error));
    EXPECT_EQ(error, EISDIR);
    EXPECT_FALSE(host_.open("", kRead, error));
}

// A file opened for reading flushes as fsync would, through a handle that may write: the
// system's ReOpenFile where there is one, and on XP and 2003 the native open relative to the
// handle, taken here on purpose. Either leads to the same file, which it writes.
TEST_F(Win32Files, AFileOpenedForReadingIsFlushedThroughItsOwnFile) {
    write("a.txt", "hello");
    int error = 0;
    auto reading = host_.open(path("a.txt"), kRead, error);
    ASSERT_TRUE(reading);
    EXPECT_EQ(reading->sync(), 0);

    HANDLE h = ::CreateFileA(path("a.txt").c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    for (auto reopen : {&win32::reopenForWriting, &win32::reopenNatively}) {
        HANDLE w = static_cast<HANDLE>(reopen(h));
        ASSERT_NE(w, INVALID_HANDLE_VALUE) << ::GetLastError();
        BY_HANDLE_FILE_INFORMATION a{}, b{};
        ASSERT_TRUE(::GetFileInformationByHandle(h, &a));
        ASSERT_TRUE(::GetFileInformationByHandle(w, &b));
        EXPECT_EQ(a.dwVolumeSerialNumber, b.dwVolumeSerialNumber);
        EXPECT_EQ(a.nFileIndexHigh, b.nFileIndexHigh);
        EXPECT_EQ(a.nFileIndexLow, b.nFileIndexLow);
        DWORD put = 0;
        EXPECT_TRUE(::WriteFile(w, "J", 1, &put, nullptr));
        EXPECT_TRUE(::FlushFileBuffers(w));
        ::CloseHandle(w);
        EXPECT_EQ(read("a.txt"), "Jello");
        ASSERT_TRUE(::SetFilePointerEx(h, LARGE_INTEGER{}, nullptr, FILE_BEGIN));
        char first = 0;
        DWORD got = 0;
        ASSERT_TRUE(::ReadFile(h, &first, 1, &got, nullptr));
        EXPECT_EQ(first, 'J');
        write("a.txt", "hello");
    }
    ::CloseHandle(h);

    // What the system refuses comes back as its error: a folder is no file to write.
    HANDLE folder = ::CreateFileA(folder_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(folder, INVALID_HANDLE_VALUE);
    ::SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(win32::reopenNatively(folder), INVALID_HANDLE_VALUE);
    EXPECT_NE(::GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    ::CloseHandle(folder);
}

// A failed call leaves errno and the last error as the call left them, and the file keeps the
// system's words for why, for a stream to tell after the call.
TEST_F(Win32Files, HandleFilesKeepWhyACallFailed) {
    write("a.txt", "hello");
    struct Case {
        const char* what;
        DWORD access;
        std::function<std::int64_t(HostFile&)> act;
    };
    char byte = 0;
    const std::vector<Case> cases = {
        {"read through a handle for writing only", GENERIC_WRITE,
         [&](HostFile& f) { return f.read(&byte, 1); }},
        {"write through a handle for reading only", GENERIC_READ,
         [](HostFile& f) { return f.write("x", 1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HANDLE h = ::CreateFileA(path("a.txt").c_str(), c.access, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        auto file = win32::handleFile(h);
        EXPECT_TRUE(file->failureReason().empty());
        EXPECT_EQ(c.act(*file), -1);
        EXPECT_EQ(errno, EACCES);
        EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
        EXPECT_EQ(file->failureReason(), win32::errorText(ERROR_ACCESS_DENIED));
        EXPECT_FALSE(file->failureReason().empty());
    }
    EXPECT_EQ(read("a.txt"), "hello");
}

TEST_F(Win32Files, ReadOnlyFilesAreNeitherWrittenNorReplacedNorDeleted) {
    write("locked", "keep");
    write("other", "x");
    ASSERT_TRUE(::SetFileAttributesA(path("locked").c_str(), FILE_ATTRIBUTE_READONLY));
    int error = 0;
    EXPECT_FALSE(host_.open(path("locked"), kWrite, error));
    EXPECT_EQ(error, EACCES);
    EXPECT_EQ(host_.remove(path("locked")), EACCES);
    EXPECT_EQ(host_.replace(path("other"), path("locked")), EACCES);
    EXPECT_EQ(read("locked"), "keep");
    EXPECT_EQ(read("other"), "x");
    auto info = host_.info(path("locked"));
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->readOnly);
}

TEST_F(Win32Files, MovesNeverReplaceButReplaceDoes) {
    write("a", "A");
    write("b", "B");
    ASSERT_EQ(host_.makeDirectory(path("sub")), 0);
    EXPECT_EQ(host_.makeDirectory(path("sub")), EEXIST);
    EXPECT_EQ(host_.rename(path("a"), path("b")), EEXIST);
    EXPECT_EQ(read("a"), "A");
    EXPECT_EQ(read("b"), "B");
    EXPECT_EQ(host_.replace(path("a"), path("sub")), EISDIR);
    EXPECT_EQ(host_.replace(path("a"), path("b")), 0);
    EXPECT_EQ(read("b"), "A");
    EXPECT_FALSE(host_.info(path("a")));
    EXPECT_EQ(host_.rename(path("b"), path("sub\\c")), 0);
    EXPECT_EQ(read("sub\\c"), "A");
    EXPECT_EQ(host_.remove(path("sub")), EISDIR);
    EXPECT_NE(host_.removeDirectory(path("sub")), 0);  // not empty
    EXPECT_EQ(host_.remove(path("sub\\c")), 0);
    EXPECT_EQ(host_.removeDirectory(path("sub")), 0);
    EXPECT_EQ(host_.remove(path("sub\\c")), ENOENT);
}

TEST_F(Win32Files, ListsFilesWithTheSystemsAttributes) {
    write("plain.txt", "12345");
    write(".dotted", "");
    write("hidden", "");
    ASSERT_TRUE(::SetFileAttributesA(path("hidden").c_str(), FILE_ATTRIBUTE_HIDDEN));
    ASSERT_EQ(host_.makeDirectory(path("folder")), 0);
    auto entries = host_.list(folder_);
    ASSERT_TRUE(entries);
    std::map<std::string, FileInfo> byName;
    for (auto& e : *entries) byName[e.name] = e;
    ASSERT_EQ(byName.size(), 4u);
    EXPECT_EQ(byName["plain.txt"].size, 5u);
    EXPECT_FALSE(byName["plain.txt"].hidden);
    // Windows takes a leading dot for a part of the name, Wine for a hidden file as its Unix side
    // does: the host tells what the system says.
    EXPECT_EQ(byName[".dotted"].hidden,
              (::GetFileAttributesA(path(".dotted").c_str()) & FILE_ATTRIBUTE_HIDDEN) != 0);
    EXPECT_TRUE(byName["hidden"].hidden);
    EXPECT_TRUE(byName["folder"].directory);
    for (auto& [name, e] : byName) EXPECT_FALSE(e.special) << name;

    auto empty = host_.list(path("folder"));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    EXPECT_FALSE(host_.list(path("missing")));
    auto info = host_.info(path("folder"));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->name, "folder");
    EXPECT_TRUE(info->directory);
}

TEST_F(Win32Files, IdentityFollowsTheFileNotItsSpelling) {
    write("a", "A");
    write("b", "B");
    ASSERT_TRUE(::CreateHardLinkA(path("link").c_str(), path("a").c_str(), nullptr));
    auto a = host_.identity(path("a"));
    ASSERT_TRUE(a);
    std::string other = path("a");
    for (char& c : other)
        if (c == '\\') c = '/';
    EXPECT_EQ(host_.identity(other), a);
    EXPECT_EQ(host_.identity(folder_ + "\\.\\A"), a);
    EXPECT_EQ(host_.identity(path("link")), a);
    EXPECT_NE(host_.identity(path("b")), a);
    EXPECT_TRUE(host_.identity(folder_));
    EXPECT_FALSE(host_.identity(path("missing")));
}

TEST_F(Win32Files, FolderSync) {
    write("a", "A");
    EXPECT_EQ(host_.syncFolder(folder_), 0);
    EXPECT_EQ(host_.syncFolder(path("missing")), ENOENT);
}

TEST_F(Win32Files, CurrentFolderOfADrive) {
    char saved[MAX_PATH];
    ::GetCurrentDirectoryA(sizeof saved, saved);
    char drive = folder_[0];
    host_.setCurrentFolder(drive, folder_);
    EXPECT_EQ(host_.currentFolder(drive), folder_);
    // A bare name is in that folder, as the program's work files are before their folder is
    // settled.
    write("a", "A");
    int error = 0;
    auto f = host_.open("a", kRead, error);
    ASSERT_TRUE(f);
    EXPECT_EQ(readAll(*f), "A");
    f.reset();
    ::SetCurrentDirectoryA(saved);
}

// Devices have names that open like files: the console, NUL, a serial line, a pipe. None is
// ever opened, moved or deleted as a file, and none can keep an open waiting.
TEST_F(Win32Files, OnlyFilesOnADiskAreFiles) {
    const std::string pipe = "\\\\.\\pipe\\pellix-test-" + std::to_string(::GetCurrentProcessId());
    HANDLE server = ::CreateNamedPipeA(pipe.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE, 1, 0, 0,
                                       0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    write("file", "A");
    for (const std::string& device : {std::string("NUL"), std::string("nul"), path("CON"),
                                      std::string("COM1"), pipe}) {
        int error = 0;
        auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(host_.open(device, kWrite | kCreate | kTruncate, error)) << device;
        EXPECT_EQ(error, kNotAFileError) << device;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << device;
        EXPECT_EQ(host_.remove(device), kNotAFileError) << device;
        EXPECT_EQ(host_.replace(path("file"), device), kNotAFileError) << device;
        auto info = host_.info(device);
        ASSERT_TRUE(info) << device;
        EXPECT_TRUE(info->special) << device;
        if (device != pipe) {
            EXPECT_FALSE(host_.nameUsable(device.substr(device.find_last_of('\\') + 1)))
                << device;
        }
    }
    EXPECT_EQ(read("file"), "A");
    ::CloseHandle(server);
}

TEST(Win32Host, NamesWindowsCannotHold) {
    Win32Host host;
    for (const char* name : {"a.txt", "report.doc.lkf", ".profile", "a b"})
        EXPECT_TRUE(host.nameUsable(name)) << name;
    for (const char* name : {"", "a?b", "a*", "a:b", "a<b", "a|b", "a\"b", "a/b", "a\\b", "a.",
                             "a ", "tab\there", "NUL", "con", "LPT1"})
        EXPECT_FALSE(host.nameUsable(name)) << name;
}

// The names of files in the ANSI code page, whichever the system has: each test runs under the
// locales whose code pages it knows.
struct NameCase {
    unsigned codePage;
    const char* ansi;
    const wchar_t* wide;
    const char* invalid;  // bytes that are no character of the code page, or null
};
constexpr NameCase kNames[] = {
    {1252, "K\xe4se \xc6\xd8.txt", L"K\u00e4se \u00c6\u00d8.txt", nullptr},
    {1251, "\xcf\xf0\xe8\xe2\xe5\xf2.txt", L"\u041f\u0440\u0438\u0432\u0435\u0442.txt", nullptr},
    {932, "\x93\xfa\x96\x7b\x8c\xea.txt", L"\u65e5\u672c\u8a9e.txt", "a\x81"},
};

class Win32HostNames : public Win32Files {
protected:
    const NameCase* here() {
        for (const NameCase& c : kNames)
            if (c.codePage == ::GetACP()) return &c;
        return nullptr;
    }
};

TEST_F(Win32HostNames, AnsiNamesAreTheSystemsNames) {
    const NameCase* c = here();
    if (!c) GTEST_SKIP() << "no names for code page " << ::GetACP();
    EXPECT_EQ(host_.ansiCodePage(), ::GetACP());
    write(c->ansi, "content");
    // The system holds the name in its own characters.
    std::wstring wideFolder(folder_.begin(), folder_.end());
    EXPECT_NE(::GetFileAttributesW((wideFolder + L"\\" + c->wide).c_str()),
              INVALID_FILE_ATTRIBUTES);
    auto entries = host_.list(folder_);
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 1u);
    EXPECT_EQ((*entries)[0].name, c->ansi);
    EXPECT_TRUE(host_.nameUsable(c->ansi));
    EXPECT_EQ(read(c->ansi), "content");
    if (c->invalid) {
        EXPECT_FALSE(host_.nameUsable(c->invalid));
    }
}

// A name with a character the code page lacks is listed with '?' there, which reaches no
// file, and never as a look-alike that may be another file's name.
TEST_F(Win32HostNames, CharactersTheCodePageLacksAreQuestionMarks) {
    if (!here()) GTEST_SKIP() << "no names for code page " << ::GetACP();
    std::wstring wideFolder(folder_.begin(), folder_.end());
    // "ł" is in none of the code pages above; the system's best fit for it is "l".
    HANDLE h = ::CreateFileW((wideFolder + L"\\\u0142a.txt").c_str(), GENERIC_WRITE, 0, nullptr,
                             CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ::CloseHandle(h);
    write("la.txt", "another file");
    auto entries = host_.list(folder_);
    ASSERT_TRUE(entries);
    std::vector<std::string> names;
    for (auto& e : *entries) names.push_back(e.name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"?a.txt", "la.txt"}));
    EXPECT_FALSE(host_.nameUsable("?a.txt"));
}

// In cp932 the second byte of 表 (95 5C) and of ソ (83 5C) is the byte of '\\': the host takes
// such a name as the one name the system holds, in a folder of such a name too.
TEST_F(Win32HostNames, SecondBytesOfTheBackslashAreNoSeparators) {
    if (::GetACP() != 932) GTEST_SKIP() << "for code page 932";
    const std::string folder = path("\x83\x5C");              // ソ
    const std::string file = folder + "\\\x95\x5C\x8E\xA6.txt";  // ソ\表示.txt
    ASSERT_EQ(host_.makeDirectory(folder), 0);
    int error = 0;
    auto f = host_.open(file, kWrite | kCreate | kTruncate, error);
    ASSERT_TRUE(f) << error;
    f.reset();
    std::wstring wideFolder(folder_.begin(), folder_.end());
    EXPECT_NE(::GetFileAttributesW((wideFolder + L"\\\u30BD\\\u8868\u793A.txt").c_str()),
              INVALID_FILE_ATTRIBUTES);
    auto info = host_.info(file);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->name, "\x95\x5C\x8E\xA6.txt");
    auto entries = host_.list(folder);
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 1u);
    EXPECT_EQ((*entries)[0].name, "\x95\x5C\x8E\xA6.txt");
    auto top = host_.info(folder);
    ASSERT_TRUE(top);
    EXPECT_EQ(top->name, "\x83\x5C");
    EXPECT_TRUE(top->directory);
}

// Beyond MAX_PATH the host reaches files through the system's long form; only a name of more
// than 255 characters is too long for the system.
TEST_F(Win32Files, PathsBeyondMaxPathAreFilesToo) {
    std::string deep = folder_;
    for (char c : {'f', 'g', 'h'}) {
        deep += "\\" + std::string(100, c);
        ASSERT_EQ(host_.makeDirectory(deep), 0) << deep.size();
    }
    const std::string file = deep + "\\a.txt";
    ASSERT_GT(file.size(), 300u);
    EXPECT_FALSE(host_.pathTooLong(file));
    int error = 0;
    auto f = host_.open(file, kWrite | kCreate | kTruncate, error);
    ASSERT_TRUE(f) << error;
    ASSERT_EQ(f->write("deep", 4), 4);
    f.reset();
    auto info = host_.info(file);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->size, 4u);
    auto entries = host_.list(deep);
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 1u);
    EXPECT_EQ(host_.rename(file, deep + "\\b.txt"), 0);
    EXPECT_EQ(host_.remove(deep + "\\b.txt"), 0);
    EXPECT_FALSE(host_.info(deep + "\\b.txt"));

    EXPECT_FALSE(host_.pathTooLong(folder_ + "\\" + std::string(255, 'n')));
    EXPECT_TRUE(host_.pathTooLong(folder_ + "\\" + std::string(256, 'n')));
    EXPECT_TRUE(host_.pathTooLong(std::string(256, 'n')));
}

// Wine has no drive that answers SCSI pass-through and no ASPI adapter: both scans run through
// to the end on the real calls and find nothing. Windows' refusals for lack of rights come
// through for the program to explain, on removable drives only: C:, the prefix's own folder,
// opens; Z:, the root of this machine, may be refused (Wine 8.0 says access denied, even for
// root), yet it is a fixed drive and never named.
TEST(Win32HostDiscovery, FindsNoPellixDriveUnderWine) {
    installHost(std::make_unique<Win32Host>());
    EXPECT_FALSE(host().tellsAboutDeviceRights());
    std::vector<std::uint8_t> reply(kReplyBufferSize, 0);
    replyBuffer = reply.data();
    EXPECT_EQ(discoverByPassThrough(), 0);
    EXPECT_EQ(drivesRefusedForRights() & (1u << ('C' - 'A')), 0u);
    win::DWORD error = 0;
    const bool rootOpens = Win32Host().openDevice("Z:", GENERIC_READ | GENERIC_WRITE,
                                                  FILE_SHARE_READ | FILE_SHARE_WRITE, 0, error) !=
                           nullptr;
    const bool rootRefused = !rootOpens && error == static_cast<win::DWORD>(ERROR_ACCESS_DENIED);
    EXPECT_EQ(((drivesRefusedForRights() >> ('Z' - 'A')) & 1) != 0,
              rootRefused && host().driveKind('Z') == DriveKind::Removable);
    // Whatever was named is a removable drive.
    for (int i = 0; i < 26; ++i) {
        if (drivesRefusedForRights() & (1u << i)) {
            EXPECT_EQ(host().driveKind(static_cast<char>('A' + i)), DriveKind::Removable)
                << static_cast<char>('A' + i);
        }
    }
    std::uint8_t aspi = discoverByAspi();
    // Wine's layer leaves the host adapter inquiry pending (0); it is never a letter.
    EXPECT_TRUE(aspi == 0 || isAspiError(aspi)) << int(aspi);
    replyBuffer = nullptr;
    takeHost();
}

TEST(Win32HostDevices, OpensOnlyDevicesThatExist) {
    Win32Host host;
    win::DWORD error = 0;
    EXPECT_FALSE(host.openDevice("PELLIXNOSUCHDEVICE", GENERIC_READ, 0, 0, error));
    EXPECT_EQ(error, static_cast<win::DWORD>(ERROR_FILE_NOT_FOUND));
}

// What Wine shows of the real calls: a drive opens as a device but takes no pass-through
// request, and its ASPI layer has no adapter. The request still goes out in the process's
// layout and its failure comes back as the system's error.
TEST(Win32HostDevices, UnderWineNoDriveAnswersAndNoAdapterIsThere) {
    Win32Host host;
    win::DWORD error = 0;
    auto drive = host.openDevice("C:", GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, 0, error);
    ASSERT_TRUE(drive) << error;
    std::array<unsigned char, 608> block{};
    win::SCSI_PASS_THROUGH h{};
    h.Length = sizeof h;
    h.CdbLength = 12;
    h.DataIn = win::SCSI_IOCTL_DATA_IN;
    h.DataTransferLength = 36;
    h.DataBufferOffset = 80;
    h.Cdb[0] = 0x12;
    h.Cdb[4] = 36;
    std::memcpy(block.data(), &h, sizeof h);
    win::DWORD returned = 99;
    const win::DWORD refused = drive->control(win::IOCTL_SCSI_PASS_THROUGH, block.data(), 44,
                                              block.data(), 116, returned);
    EXPECT_NE(refused, 0u);
    EXPECT_NE(refused, static_cast<win::DWORD>(ERROR_ACCESS_DENIED)) << "not for lack of rights";
    EXPECT_EQ(returned, 0u);

    auto aspi = host.loadLibrary("WNASPI32", error);
    if (!aspi) GTEST_SKIP() << "no ASPI layer in this Wine";
    auto support = reinterpret_cast<win::GETASPI32SUPPORTINFO>(
        aspi->procAddress("GetASPI32SupportInfo"));
    ASSERT_NE(support, nullptr);
    EXPECT_EQ((support() >> 8) & 0xFF, win::SS_NO_ADAPTERS);
}

// A bare name is the system folder's library alone; one planted beside the program, which the
// system's own search would find first, is not loaded.
TEST(Win32HostDevices, LoadsTheSystemsLibraryNotAPlantedOne) {
    char self[MAX_PATH];
    DWORD n = ::GetModuleFileNameA(nullptr, self, sizeof self);
    std::string here(self, n);
    here.erase(here.find_last_of('\\'));
    char saved[MAX_PATH];
    ::GetCurrentDirectoryA(sizeof saved, saved);
    ::SetCurrentDirectoryA(here.c_str());
    HMODULE found = ::LoadLibraryA("pellixplanted");
    ASSERT_NE(found, nullptr) << "the search finds the planted library";
    ::FreeLibrary(found);

    Win32Host host;
    win::DWORD error = 0;
    EXPECT_FALSE(host.loadLibrary("pellixplanted", error));
    EXPECT_EQ(error, static_cast<win::DWORD>(ERROR_MOD_NOT_FOUND));
    EXPECT_FALSE(host.loadLibrary("pellixplanted.dll", error));
    // The system's own libraries load by their bare names.
    auto kernel = host.loadLibrary("KERNEL32", error);
    ASSERT_TRUE(kernel) << error;
    EXPECT_NE(kernel->procAddress("GetVersion"), nullptr);
    EXPECT_EQ(kernel->procAddress("NoSuchEntry"), nullptr);
    // Named with its path, a library is the one asked for.
    auto planted = host.loadLibrary(here + "\\pellixplanted.dll", error);
    ASSERT_TRUE(planted) << error;
    auto proc = reinterpret_cast<int (*)()>(planted->procAddress("PlantedLibrary"));
    ASSERT_NE(proc, nullptr);
    EXPECT_EQ(proc(), 42);
    ::SetCurrentDirectoryA(saved);
}

}  // namespace
}  // namespace pellix
