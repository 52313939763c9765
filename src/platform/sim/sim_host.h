// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A simulated PC: Windows version, drive letters on folders of this machine, free-space answers,
// registry values, devices (sim_devices.h) and injected faults, read from a JSON description or
// set up by tests. The description's format is in docs/pc-description.md.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>

#include "src/platform/folder_host.h"
#include "src/platform/sim/sim_devices.h"

namespace pellix {

class SimHost : public FolderHost {
public:
    SimHost() = default;

    // Reads a description; folders are relative to the description's own folder (or to base).
    // Throws std::runtime_error with a plain message when the description is not usable.
    static std::unique_ptr<SimHost> fromJson(const std::string& text,
                                             const std::filesystem::path& base);
    static std::unique_ptr<SimHost> fromFile(const std::filesystem::path& file);

    // Faults. Paths are program paths, compared without regard to case.
    // After this many bytes have been written on the drive, every write fails as on a full disk.
    void failWritesAfter(char drive, std::uint64_t bytes);
    void cannotOpen(std::string_view path);
    void cannotRead(std::string_view path);
    void renameFails(std::string_view path);  // a move or replace from or to this path is refused
    // Forcing this file's data, or this folder's entries, to the disk fails (EIO), as on a drive
    // that is going bad.
    void syncFails(std::string_view path);
    // Ends the process with exitCode just before the n-th change to the file system from now on
    // (1: the next one), with no clean-up, as a crash or a kill would. Changes are: an open for
    // writing, a write of at least one byte, a move, a replace, a delete, a folder made or
    // removed. 0 switches it off. A negative exitCode ends it by that signal instead (-SIGKILL:
    // as a kill would).
    void endProcessAtChange(std::uint64_t n, int exitCode);
    // Reading from and writing to the drive take this long on the PC's clock, per MiB moved (a
    // slow drive), so that a test paces long work by the bytes it moves, not by the time it
    // takes here. 0: they cost no time.
    void transfersTake(char drive, std::uint32_t msPerMiB);
    // The next look that finds no default key container lets another process make it right
    // after, as when two copies of a program start at once on a fresh profile.
    void keyContainerMadeMeanwhile();
    void clearFaults();

    // Bytes written on a drive since the host was made. A move to another drive counts the
    // moved file's bytes on the destination drive, and is refused as on a full disk when they
    // do not fit under its failWritesAfter limit.
    std::uint64_t bytesWritten(char drive);
    // Changes to the file system (as endProcessAtChange counts them) since the host was made.
    std::uint64_t changes();

    // From now on, keeps the requested size of every write to files opened at this path.
    void recordWrites(std::string_view path);
    std::vector<std::size_t> writesTo(std::string_view path);

    // From now on, keeps in order the steps that decide what a power loss leaves: "sync P" (a
    // file's data forced to the disk), "move A -> B" and "replace A -> B", "sync folder F" (a
    // folder's entries forced to the disk) and "delete P", with canonical paths.
    void recordSteps();
    std::vector<std::string> steps();

    std::unique_ptr<HostFile> open(std::string_view path, unsigned flags, int& error) override;
    int rename(std::string_view from, std::string_view to) override;
    int replace(std::string_view from, std::string_view to) override;
    int remove(std::string_view path) override;
    int makeDirectory(std::string_view path) override;
    int removeDirectory(std::string_view path) override;
    int syncFolder(std::string_view folder) override;

    std::string canonical(std::string_view programPath);

    // Devices. The drives behind drive letters, the port driver and the ASPI layer; their clock
    // is the one Sleep moves on.
    sim::SimDevices& devices() { return devices_; }
    // The port driver and the ASPI layer, with the enumeration keys that Windows 98 and Me write
    // for the drives behind them (DeviceConfig::letter, enumKey).
    std::shared_ptr<sim::PortDriver> attachPortDriver(sim::PortDriverConfig config);
    std::shared_ptr<sim::SimAspi> attachAspi(sim::AspiConfig config);
    // The key, with the device's letter as its value (nothing when the device has no key).
    void addEnumerationKey(const std::string& key, const sim::DeviceConfig& device);

    std::unique_ptr<HostDevice> openDevice(std::string_view name, win::DWORD access,
                                           win::DWORD share, win::DWORD flags,
                                           win::DWORD& error) override;
    std::shared_ptr<HostLibrary> loadLibrary(std::string_view name, win::DWORD& error) override;
    bool defaultKeyContainerExists() override;
    void sleep(win::DWORD milliseconds) override;
    // The devices' clock, which moves only by Sleep and by slow transfers, plus, while
    // clockFollowsRealTime holds, the time that has passed here since the host was made.
    std::uint64_t tickCount() override;
    // A description's PC (the program on a simulated PC) has its clock follow real time; a test's
    // does not, unless it says so.
    void clockFollowsRealTime(bool on);

protected:
    // A drive no kind was set for follows its device: removable when the device's medium is
    // (a Pellix drive, a USB stick), fixed for a plain disk and for a letter without a device.
    DriveKind defaultDriveKind(char letter) override;
    std::unique_ptr<HostFile> wrapFile(std::unique_ptr<HostFile> file, std::string_view path,
                                       char drive) override;

private:
    friend class SimFile;
    bool consumeWrite(char drive, std::size_t want, std::size_t& allowed);
    // The PC's clock moves on for that many bytes read from or written to the drive.
    void transferred(char drive, std::size_t bytes);
    std::uint64_t bytesWrittenLocked(char drive);
    // Counts one change, ending the process when it is the one endProcessAtChange waits for.
    void change();
    void logWrite(const std::string& canonicalPath, std::size_t size);
    void logStep(std::string step);
    bool syncRefused(const std::string& canonicalPath);
    // A move between two drives: the bytes it would copy, checked against the destination's
    // write limit; 0 or ENOSPC.
    int chargeMove(std::string_view from, std::string_view to);
    int move(std::string_view from, std::string_view to, bool replacing);

    std::mutex faultMutex_;
    std::map<char, std::uint64_t> writeLimit_;
    std::map<char, std::uint64_t> written_;
    std::set<std::string> cannotOpen_;
    std::set<std::string> cannotRead_;
    std::set<std::string> renameFails_;
    std::set<std::string> syncFails_;
    bool recordingSteps_ = false;
    std::vector<std::string> steps_;
    std::uint64_t changes_ = 0;
    std::uint64_t endAtChange_ = 0;  // 0: never
    int endExitCode_ = 0;
    bool keyContainerMadeMeanwhile_ = false;
    std::map<std::string, std::vector<std::size_t>> writeLog_;
    std::map<char, std::uint32_t> transferMsPerMiB_;
    std::map<char, std::uint64_t> transferRemainder_;  // bytes x ms not yet a whole millisecond
    std::atomic<bool> realTime_{false};
    std::chrono::steady_clock::time_point made_ = std::chrono::steady_clock::now();
    sim::SimDevices devices_;  // last: its ASPI threads end before the rest goes
};

// "5.1" -> the GetVersion value 0x0105; "4.10" -> 0x0A04.
win::DWORD parseWindowsVersion(std::string_view text);

}  // namespace pellix
