#pragma once
// A simulated PC: Windows version, drive letters on folders of this machine, free-space answers,
// registry values, devices (sim_devices.h) and injected faults, read from a JSON description or
// set up by tests. The description's format is in docs/pc-description.md.

#include <filesystem>
#include <set>

#include "folder_host.h"
#include "sim_devices.h"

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
    void renameFails(std::string_view path);  // a move from or to this path is refused
    void clearFaults();

    // Bytes written on a drive since the host was made.
    std::uint64_t bytesWritten(char drive);

    std::unique_ptr<HostFile> open(std::string_view path, unsigned flags, int& error) override;
    int rename(std::string_view from, std::string_view to) override;

    static std::string canonical(std::string_view programPath);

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
    void sleep(win::DWORD milliseconds) override;

protected:
    std::unique_ptr<HostFile> wrapFile(std::unique_ptr<HostFile> file, std::string_view path,
                                       char drive) override;

private:
    friend class SimFile;
    bool consumeWrite(char drive, std::size_t want, std::size_t& allowed);
    std::uint64_t bytesWrittenLocked(char drive);

    std::mutex faultMutex_;
    std::map<char, std::uint64_t> writeLimit_;
    std::map<char, std::uint64_t> written_;
    std::set<std::string> cannotOpen_;
    std::set<std::string> cannotRead_;
    std::set<std::string> renameFails_;
    sim::SimDevices devices_;  // last: its ASPI threads end before the rest goes
};

// "5.1" -> the GetVersion value 0x0105; "4.10" -> 0x0A04.
win::DWORD parseWindowsVersion(std::string_view text);

}  // namespace pellix
