// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Windows itself as the host. Program paths are the real paths and go to the -A calls as they
// are, in the ANSI code page the program holds its strings in; drives, the version, the registry,
// named mutexes and devices are the system's own. No Windows header here.

#include "src/platform/host.h"

namespace pellix {

class Win32Host : public Host {
public:
    Win32Host();

    win::DWORD version() override;
    win::UINT ansiCodePage() override;
    bool nameUsable(std::string_view name) override;
    bool pathTooLong(std::string_view path) override;
    win::DWORD logicalDrives() override;
    // As GetDriveTypeA tells it.
    DriveKind driveKind(char drive) override;
    std::optional<std::string> hostPath(std::string_view programPath) override;
    std::optional<std::uint64_t> freeSpace(char drive) override;

    std::unique_ptr<HostFile> open(std::string_view path, unsigned flags, int& error) override;
    int remove(std::string_view path) override;
    int rename(std::string_view from, std::string_view to) override;
    int replace(std::string_view from, std::string_view to) override;
    int makeDirectory(std::string_view path) override;
    int removeDirectory(std::string_view path) override;
    std::optional<FileInfo> info(std::string_view path) override;
    std::optional<std::vector<FileInfo>> list(std::string_view folder) override;
    std::optional<FileIdentity> identity(std::string_view path) override;
    int syncFolder(std::string_view folder) override;
    std::unique_ptr<HostFolderLock> lockFolder(std::string_view folder, const std::string& holder,
                                               std::string& heldBy, int& error) override;

    bool registryKeyExists(win::HKEY root, std::string_view key) override;
    std::optional<std::string> registryString(win::HKEY root, std::string_view key,
                                              std::string_view value) override;

    std::string currentFolder(char drive) override;
    void setCurrentFolder(char drive, std::string_view folder) override;

    std::unique_ptr<HostDevice> openDevice(std::string_view name, win::DWORD access,
                                           win::DWORD share, win::DWORD flags,
                                           win::DWORD& error) override;
    // A bare name ("WNASPI32") is loaded from the system folder only, never from the program's
    // or the current folder, where anyone could have put a library of that name.
    std::shared_ptr<HostLibrary> loadLibrary(std::string_view name, win::DWORD& error) override;

    std::unique_ptr<HostMutex> openMutex(std::string_view name, win::DWORD& error) override;
    std::unique_ptr<HostMutex> createMutex(std::string_view name, win::DWORD& error) override;

    // advapi32 keeps the user's key containers itself; nothing asks these on Windows.
    bool defaultKeyContainerExists() override { return true; }
    bool makeDefaultKeyContainer() override { return true; }

    void sleep(win::DWORD milliseconds) override;

    // Whether a path leads to a device rather than a file ("NUL", "COM1", "\\.\pipe\x"): Windows
    // turns such names into the device namespace.
    static bool isDevicePath(std::string_view path);
};

}  // namespace pellix
