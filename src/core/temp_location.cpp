// SPDX-License-Identifier: GPL-3.0-or-later
#include "src/core/temp_location.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>

#include "src/startup/appstate.h"
#include "src/platform/crt_files.h"
#include "src/platform/dbcs.h"
#include "src/crypto/engine.h"
#include "src/platform/exception.h"
#include "src/platform/host.h"
#include "src/platform/windows_calls.h"

namespace pellix {

namespace {

// The system folder as the registry gives it, "" when the key or value is missing, the key
// cannot be opened, or the Windows version has no key of ours. The key is opened without being
// created and with full access, as the VCL's registry class does by default.
std::string systemRoot() {
    win::DWORD v = win::GetVersion();
    unsigned major = v & 0xFF, minor = (v >> 8) & 0xFF;
    const char* key = nullptr;
    if (major == 4 && (minor == 10 || minor == 90))
        key = "Software\\Microsoft\\Windows\\CurrentVersion";
    else if (major == 5 && (minor == 0 || minor == 1))
        key = "Software\\Microsoft\\Windows NT\\CurrentVersion";
    if (!key) return {};
    win::HKEY handle = 0;
    if (win::RegOpenKeyExA(win::HKEY_LOCAL_MACHINE, key, 0, win::KEY_ALL_ACCESS, &handle) !=
        static_cast<win::LONG>(win::ERROR_SUCCESS))
        return {};
    std::string value;
    win::DWORD size = 0, type = 0;
    if (win::RegQueryValueExA(handle, "SystemRoot", nullptr, &type, nullptr, &size) == 0 && size > 0 &&
        type == win::REG_SZ) {
        std::string data(size, '\0');
        if (win::RegQueryValueExA(handle, "SystemRoot", nullptr, &type,
                                  reinterpret_cast<win::BYTE*>(data.data()), &size) == 0)
            value.assign(data.c_str());
    }
    win::RegCloseKey(handle);
    return value;
}

bool folderExists(const std::string& path) {
    auto info = host().info(path);
    return info && info->directory;
}

std::string freshName() {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    static std::mt19937_64 generator{std::random_device{}()};
    std::string name = "CDXXXXXX";
    std::uniform_int_distribution<std::size_t> pick(0, sizeof letters - 2);
    for (std::size_t i = 2; i < name.size(); ++i) name[i] = letters[pick(generator)];
    return name;
}

// Whether this process runs as the one copy of the program: the mutex is there, and a copy that
// gets this far holds it. Without it (the code run by something other than the program's entry)
// nothing tells which work files are whose.
bool soleCopyOfTheProgram() {
    win::HANDLE mutex = win::OpenMutexA(0, win::FALSE, kInstanceMutexName);
    if (!mutex) return false;
    win::CloseHandle(mutex);
    return true;
}

// A name makeTempFileName makes: "CD" and six of its letters.
bool workFileName(const std::string& name) {
    if (name.size() != 8 || name.compare(0, 2, "CD") != 0) return false;
    for (std::size_t i = 2; i < name.size(); ++i) {
        const char c = name[i];
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
}

// What a work file of the program holds: nothing yet, or a container (so far as it was written).
bool holdsWorkFileContent(const std::string& path) {
    crt::FILE* f = crt::fopen(path, "rb");
    if (!f) return false;
    unsigned char head[sizeof kContainerMagic] = {};
    const std::size_t got = crt::fread(head, 1, sizeof head, f);
    const bool failed = crt::ferror(f) != 0;
    crt::fclose(f);
    return !failed && std::memcmp(head, kContainerMagic, got) == 0;
}

// The work files that a copy of the program ended by a kill, a crash or a power loss left in the
// work folder: a container as large as the file it was made from may lie there. Only names and
// content of the program's own work files go, and only while no other copy runs that may be
// using one. They hold containers, no plain data, so a delete does.
void removeLeftoverWorkFiles() {
    if (!soleCopyOfTheProgram()) return;
    auto entries = host().list(tempDir);
    if (!entries) return;
    for (const FileInfo& entry : *entries) {
        if (entry.directory || entry.special || !workFileName(entry.name)) continue;
        const std::string path = tempDir + entry.name;
        if (holdsWorkFileContent(path)) crt::remove(path);
    }
}

journal::Journal& windowJournal() {
    static journal::Journal journal("window");
    return journal;
}

}  // namespace

int createPlainWorkFile(const std::string& path, std::unique_ptr<journal::Tracked>& tracked) {
    auto create = [&] {
        crt::FILE* f =
            crt::fopenFlags(path, kWrite | kCreate | kExclusive | kNoFollow | kOwnerOnly);
        if (!f) return errno ? errno : EIO;
        if (crt::fclose(f) != 0) {
            const int e = errno ? errno : EIO;
            crt::remove(path);
            return e;
        }
        return 0;
    };
    const std::optional<std::string> hostPath = host().hostPath(path);
    if (!hostPath) {
        tracked.reset();
        return create();
    }
    return windowJournal().track(*hostPath, create, tracked);
}

journal::Journal::Swept removeLeftoverPlainFiles() {
    // A live copy's files are told by their locks, so this needs no single-instance mutex.
    return windowJournal().sweep();
}

void removeWorkFile() {
    // At the process's exit the host may have gone already.
    if (tempFile.empty() || !hostInstalled()) return;
    auto info = host().info(tempFile);
    if (info && !info->directory) crt::remove(tempFile);
}

void prepareTempLocation() {
    const bool firstLook = tempDir.empty();
    std::string root = systemRoot();
    if (!root.empty()) {
        if (!dbcs::endsWithOneOf(win::GetACP(), root, "\\")) root += '\\';
        tempDir = root + "Temp\\";
    } else {
        tempDir = "C:\\Temp\\";
        if (!folderExists(tempDir) && !win::CreateDirectoryA(tempDir.c_str(), nullptr))
            throw Exception("Cannot create " + tempDir + " directory.");
    }
    // Only before the process's first work file: later the folder holds this copy's own.
    if (firstLook) {
        removeLeftoverPlainFiles();
        removeLeftoverWorkFiles();
    }
    makeTempFileName();
}

void makeTempFileName() {
    // The run-time's mktemp tests a bare name in the current folder and leaves the opening for
    // later; here the name is tried and taken in one step in the folder where it is used.
    static const bool removedAtExit = std::atexit(removeWorkFile) == 0;
    (void)removedAtExit;
    std::string name;
    for (int attempt = 0; attempt < 64; ++attempt) {
        std::string candidate = freshName();
        crt::FILE* f = crt::fopenFlags(tempDir + candidate,
                                       kWrite | kCreate | kExclusive | kNoFollow | kOwnerOnly);
        if (f) {
            crt::fclose(f);
            name = candidate;
            break;
        }
        if (errno != EEXIST) {
            name = candidate;
            break;
        }
    }
    tempFile = tempDir + name;
}

}  // namespace pellix
