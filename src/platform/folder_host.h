// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A host whose drives are folders of this machine. The simulated PC and this machine's own host
// both build on it; they differ in where the drive table comes from and in what they add.

#include <map>
#include <mutex>

#include "src/platform/host.h"

namespace pellix {

class FolderHost : public Host {
public:
    struct Drive {
        std::string folder;  // host folder of the drive's root; empty: a drive without medium
        std::optional<std::uint64_t> freeBytes;  // fixed answer instead of measuring
        bool unmeasurable = false;
    };

    win::DWORD version() override { return version_; }
    win::UINT ansiCodePage() override { return ansiCodePage_; }
    win::DWORD logicalDrives() override;
    // The kind set for the letter, else defaultDriveKind.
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
    bool nameUsable(std::string_view name) override { return hostName(name).has_value(); }
    bool pathTooLong(std::string_view path) override;
    int syncFolder(std::string_view folder) override;
    // The lock file in the host folder of the folder, so that every process of this machine that
    // reaches that folder, on whatever PC, meets the same lock.
    std::unique_ptr<HostFolderLock> lockFolder(std::string_view folder, const std::string& holder,
                                               std::string& heldBy, int& error) override;

    bool registryKeyExists(win::HKEY root, std::string_view key) override;
    std::optional<std::string> registryString(win::HKEY root, std::string_view key,
                                              std::string_view value) override;

    std::string currentFolder(char drive) override;
    void setCurrentFolder(char drive, std::string_view folder) override;

    // No devices and no libraries of its own; a concrete host adds those it has.
    std::unique_ptr<HostDevice> openDevice(std::string_view name, win::DWORD access,
                                           win::DWORD share, win::DWORD flags,
                                           win::DWORD& error) override;
    std::shared_ptr<HostLibrary> loadLibrary(std::string_view name, win::DWORD& error) override;
    // Named mutexes are lock files in the mutex folder, so that every process using that folder
    // sees them and a process that dies lets go of them; without a folder they are seen only
    // inside this process.
    std::unique_ptr<HostMutex> openMutex(std::string_view name, win::DWORD& error) override;
    std::unique_ptr<HostMutex> createMutex(std::string_view name, win::DWORD& error) override;
    void sleep(win::DWORD milliseconds) override;
    // A marker file when a marker is set, so that the user's container outlives the process;
    // else the host remembers it as long as it lives (a simulated PC made by a test).
    bool defaultKeyContainerExists() override;
    bool makeDefaultKeyContainer() override;

    // Set-up, used by the concrete hosts and by tests.
    void setVersion(win::DWORD v) { version_ = v; }
    void setAnsiCodePage(win::UINT cp) { ansiCodePage_ = cp; }
    void setDrive(char letter, Drive drive);
    // Removing a drive forgets its kind; a drive set anew at a letter keeps the kind set for it.
    void removeDrive(char letter);
    void setDriveKind(char letter, DriveKind kind);
    void setRegistryString(win::HKEY root, std::string_view key, std::string_view value,
                           std::string_view data);
    void addRegistryKey(win::HKEY root, std::string_view key);
    // Paths that do not start with a drive letter are taken as host paths as they stand.
    void setNativePaths(bool on) { nativePaths_ = on; }
    void setMutexFolder(std::string folder);
    // The host file that marks the user's default key container as made ("" keeps it in memory).
    void setKeyContainerMarker(std::string hostFile) { keyContainerMarker_ = std::move(hostFile); }

protected:
    // Lets a concrete host see or wrap every file it opens (faults, accounting).
    virtual std::unique_ptr<HostFile> wrapFile(std::unique_ptr<HostFile> file,
                                               std::string_view /*path*/, char /*drive*/) {
        return file;
    }
    // Called before the drive table is read, so a host can refresh it (media come and go).
    virtual void refreshDrives() {}
    std::optional<Drive> drive(char letter);
    // The kind of a drive no kind was set for: a fixed disk here.
    virtual DriveKind defaultDriveKind(char /*letter*/) { return DriveKind::Fixed; }

private:
    std::optional<std::string> hostName(std::string_view programName);
    std::string programName(std::string_view hostName);
    static std::string registryName(win::HKEY root, std::string_view key);
    std::unique_ptr<HostMutex> namedMutex(std::string_view name, bool create, win::DWORD& error);

    std::recursive_mutex mutex_;  // device threads may ask about drives too
    win::DWORD version_ = 0x0105;  // 5.1
    win::UINT ansiCodePage_ = 1252;
    std::map<char, Drive> drives_;
    std::map<char, DriveKind> kinds_;
    std::map<std::string, std::map<std::string, std::string>> registry_;  // lower-case key names
    std::map<char, std::string> current_;
    bool nativePaths_ = false;
    std::string mutexFolder_;
    std::string keyContainerMarker_;
    bool keyContainerMade_ = false;
    // Open handles per name, for the mutexes of this process alone; shared with the handles,
    // which may outlive the host.
    std::shared_ptr<std::pair<std::mutex, std::map<std::string, int>>> localMutexes_ =
        std::make_shared<std::pair<std::mutex, std::map<std::string, int>>>();
};

}  // namespace pellix
