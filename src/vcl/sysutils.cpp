// SPDX-License-Identifier: GPL-3.0-or-later
#include "src/vcl/sysutils.h"

#include <cctype>
#include <limits>
#include <vector>

#include "src/platform/dbcs.h"
#include "src/platform/host.h"
#include "src/vcl/host_paths.h"
#include "src/platform/windows_calls.h"

namespace vcl {

EInOutError::EInOutError(int code)
    : Exception("I/O error " + std::to_string(code)), ErrorCode(code) {}

EListError::EListError(int index)
    : Exception("List index out of bounds (" + std::to_string(index) + ")") {}

bool FileExists(const std::string& FileName) {
    if (FileName.empty()) return false;
    win::DWORD a = win::GetFileAttributesA(FileName.c_str());
    return a != win::INVALID_FILE_ATTRIBUTES && (a & win::FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool DirectoryExists(const std::string& Directory) {
    if (Directory.empty()) return false;
    win::DWORD a = win::GetFileAttributesA(Directory.c_str());
    return a != win::INVALID_FILE_ATTRIBUTES && (a & win::FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool CreateDir(const std::string& Dir) {
    if (Dir.empty()) return false;
    return win::CreateDirectoryA(Dir.c_str(), nullptr) != win::FALSE;
}

std::int64_t DiskFree(std::uint8_t Drive) {
    char letter = Drive == 0 ? detail::currentDrive()
                             : (Drive <= 26 ? static_cast<char>('A' + Drive - 1) : 0);
    if (!letter) return -1;
    std::uint64_t free = 0;
    if (!win::GetDiskFreeSpaceExA(detail::rootOf(letter).c_str(), &free, nullptr, nullptr))
        return -1;
    constexpr auto most = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(free > most ? most : free);
}

namespace detail {

namespace {
char rememberedDrive = 0;

bool hasDrive(win::DWORD mask, char letter) {
    return letter >= 'A' && letter <= 'Z' && (mask & (1u << (letter - 'A'))) != 0;
}
char upper(char c) {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}
bool isLetter(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z');
}

// Folder names below the root; "." and ".." worked out, as Windows does with a full path.
void appendComponents(std::vector<std::string>& parts, const std::string& rest) {
    std::size_t i = 0;
    while (i <= rest.size()) {
        std::size_t j = pellix::dbcs::findFirstOf(win::GetACP(), rest, "\\", i);
        if (j == std::string::npos) j = rest.size();
        std::string part = rest.substr(i, j - i);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = j + 1;
    }
}
}  // namespace

char currentDrive() {
    win::DWORD mask = win::GetLogicalDrives();
    if (hasDrive(mask, rememberedDrive)) return rememberedDrive;
    if (hasDrive(mask, 'C')) return 'C';
    for (char c = 'A'; c <= 'Z'; ++c)
        if (hasDrive(mask, c)) return c;
    return 0;
}

void setCurrentDrive(char letter) {
    rememberedDrive = upper(letter);
}

std::string rootOf(char drive) {
    return std::string(1, upper(drive)) + ":\\";
}

int folderError(const std::string& path) {
    char d = pellix::driveOf(path);
    if (!d) return static_cast<int>(win::ERROR_PATH_NOT_FOUND);
    if (!hasDrive(win::GetLogicalDrives(), d)) return 15;  // ERROR_INVALID_DRIVE
    if (!pellix::host().hostPath(rootOf(d))) return static_cast<int>(win::ERROR_NOT_READY);
    auto fi = pellix::host().info(path);
    if (!fi || !fi->directory) return static_cast<int>(win::ERROR_PATH_NOT_FOUND);
    return 0;
}

std::optional<std::string> fullPath(const std::string& path, const std::string& base) {
    std::string s = path;
    for (char& c : s)
        if (c == '/') c = '\\';
    if (s.empty()) return std::nullopt;

    char drive = 0;
    std::string rest;
    std::vector<std::string> parts;
    if (s.size() >= 2 && isLetter(s[0]) && s[1] == ':') {
        drive = upper(s[0]);
        rest = s.substr(2);
        if (rest.empty() || rest[0] != '\\') {
            // "E:" and "E:name" start from the drive's current folder.
            std::string current = pellix::host().currentFolder(drive);
            if (pellix::driveOf(current) == drive) appendComponents(parts, current.substr(2));
        }
    } else {
        if (s.size() >= 2 && s[0] == '\\' && s[1] == '\\') return std::nullopt;  // no network paths
        drive = pellix::driveOf(base);
        if (!drive) drive = currentDrive();
        if (!drive) return std::nullopt;
        rest = s;
        if (s[0] != '\\' && pellix::driveOf(base) == drive) appendComponents(parts, base.substr(2));
    }
    appendComponents(parts, rest);
    std::string out = rootOf(drive);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += '\\';
        out += parts[i];
    }
    return out;
}

}  // namespace detail
}  // namespace vcl
