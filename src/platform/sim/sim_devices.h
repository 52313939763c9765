// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The devices of the simulated PC: drives that answer SCSI commands (the standard INQUIRY and the
// Pellix vendor command 0x06 0x05), reached through SCSI pass-through on their drive letters
// ("\\.\E:"); the Pellix port driver of Windows 98 ("\\.\TVQMXPRT", control code 65); and the ASPI
// layer WNASPI32 of Windows Me, whose requests complete on threads of their own. Faults are set
// per device and per command.
//
// The PC has a clock of its own: device delays are measured on it, and Sleep moves it on instead
// of waiting, so that a wait of minutes for a device costs no real time. A completion that falls
// due during a Sleep has run its post routine, on its own thread, by the time Sleep returns; one
// without delay has run it before SendASPI32Command returns. No lock of the simulation orders
// those post routines before the caller's later reads, so the program's own hand-over is what a
// thread checker sees.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "src/platform/host.h"
#include "src/platform/win_devices.h"

namespace pellix::sim {

// How one kind of request goes wrong.
struct CommandFaults {
    bool fails = false;         // no answer: DeviceIoControl fails, ASPI posts SS_ERR
    // Pass-through only: Windows refuses the request for lack of rights (ERROR_ACCESS_DENIED)
    // before it reaches the device. The port driver and ASPI, which check no rights, pay it no
    // heed.
    bool accessDenied = false;
    bool noData = false;        // the device answers GOOD but sends no data
    std::uint32_t delayMs = 0;  // how long the device takes, on the PC's clock
    // ASPI only: the status posted in place of the real outcome (SS_PENDING, SS_ERR, ...).
    std::optional<std::uint8_t> aspiStatus;
};

struct DeviceConfig {
    std::string vendor = "Vornate";    // INQUIRY vendor identification, space-padded to 8
    std::string product = "Pellix";    // product identification, space-padded to 16
    std::string revision = "1.06";     // product revision, space-padded to 4
    // The INQUIRY's removable-medium bit. Windows takes a drive whose device has it for a
    // removable one (DRIVE_REMOVABLE), as a USB stick; a plain disk's medium is fixed.
    bool removableMedium = true;
    bool answersVendorCommand = true;  // false: 0x06 0x05 ends in CHECK CONDITION, as on a disk
    std::uint16_t usbVendorId = 0x0D7A;
    std::uint16_t usbProductId = 0x8888;
    std::string serial = "0123456789AB";  // up to 12 bytes as the block stores them (NUL allowed)
    std::array<std::uint8_t, 3> version{1, 10, 19};  // bytes 151..153 of the information block
    int refuseOpens = 0;  // this many opens are refused before the device opens
    // What those opens fail with: ERROR_SHARING_VIOLATION as when another program holds the
    // drive, or ERROR_ACCESS_DENIED as when Windows keeps the user from opening it.
    win::DWORD refusal = win::ERROR_SHARING_VIOLATION;
    CommandFaults inquiry;
    CommandFaults vendorCommand;
    // Windows 98 and Me keep the drive under an enumeration key (see enumKey* below) whose value
    // "CurrentDriveLetterAssignment" holds the letter. Without letter the key has no value;
    // without enumKey there is no key.
    std::optional<std::string> letter;
    bool enumKey = true;

    static DeviceConfig pellix() { return DeviceConfig{}; }
    // What stands behind a drive letter unless the PC says otherwise.
    static DeviceConfig plainDisk();
};

// Parses "1.10.19" (three parts 0..255); throws std::invalid_argument otherwise.
std::array<std::uint8_t, 3> parseDeviceVersion(std::string_view text);

// The enumeration keys (below HKEY_LOCAL_MACHINE) Windows 98 keeps for a drive behind the port
// driver, and Windows Me for a drive on a SCSI adapter.
std::string portDriverEnumKey(const DeviceConfig& config);
std::string aspiEnumKey(const DeviceConfig& config);
inline constexpr char kDriveLetterValue[] = "CurrentDriveLetterAssignment";

class SimClock {
  public:
    std::uint64_t now() const { return now_.load(); }
    std::uint64_t advance(std::uint64_t ms) { return now_ += ms; }

  private:
    std::atomic<std::uint64_t> now_{0};
};

// Who may open a device: each handle's access and share mode, as Windows checks them.
class ShareTable {
  public:
    bool admit(win::DWORD access, win::DWORD share, std::uint64_t& id);
    void release(std::uint64_t id);
    int count() const;

  private:
    mutable std::mutex m_;
    std::map<std::uint64_t, std::pair<win::DWORD, win::DWORD>> open_;
    std::uint64_t next_ = 1;
};

// One SCSI device. Safe to use from several threads.
class ScsiDevice {
  public:
    explicit ScsiDevice(DeviceConfig config) : config_(std::move(config)) {}

    DeviceConfig config() const;
    void setConfig(DeviceConfig config);

    struct Reply {
        bool failed = false;  // no answer at all
        std::uint8_t scsiStatus = win::SCSISTAT_GOOD;
        std::uint32_t transferred = 0;
        std::array<std::uint8_t, 18> sense{};  // fixed-format sense data with CHECK CONDITION
        std::uint32_t delayMs = 0;
        std::optional<std::uint8_t> aspiStatus;
    };
    // One command; up to dataLength bytes of reply land in data.
    Reply execute(const std::uint8_t* cdb, std::size_t cdbLength, std::uint8_t* data,
                  std::size_t dataLength);
    // What the faults of a command say before it runs.
    CommandFaults faultsFor(std::uint8_t opcode) const;

    std::vector<std::uint8_t> inquiryData() const;  // 36 bytes
    std::vector<std::uint8_t> infoBlock() const;    // the 528-byte device information block

    // Opening. The first config.refuseOpens attempts are refused.
    bool open(win::DWORD access, win::DWORD share, std::uint64_t& id, win::DWORD& error);
    void close(std::uint64_t id) { shares_.release(id); }

    int openAttempts() const;
    int openHandles() const { return shares_.count(); }
    std::vector<std::vector<std::uint8_t>> commands() const;  // the command blocks received

    // Pass-through requests as they came: the header and the sizes of the two buffers.
    struct PassThroughRequest {
        win::SCSI_PASS_THROUGH header;
        win::DWORD inSize;
        win::DWORD outSize;
    };
    void recordPassThrough(const PassThroughRequest& request);
    std::vector<PassThroughRequest> passThroughRequests() const;

  private:
    mutable std::mutex m_;
    DeviceConfig config_;
    int attempts_ = 0;
    ShareTable shares_;
    std::vector<std::vector<std::uint8_t>> commands_;
    std::vector<PassThroughRequest> passThrough_;
};

struct PortDriverConfig {
    std::optional<DeviceConfig> drive =
        DeviceConfig{};  // the drive behind it; none: not plugged in
    int refuseOpens = 0;
};

// The Pellix port driver of Windows 98. Requests to it read the information block of the drive
// behind it; the drive's vendorCommand faults apply to them.
class PortDriver {
  public:
    PortDriver(PortDriverConfig config, std::shared_ptr<SimClock> clock);

    std::shared_ptr<ScsiDevice> drive() const;
    void setDrive(
        std::optional<DeviceConfig> config);  // plug a drive in, change it, or pull it out

    bool open(win::DWORD access, win::DWORD share, std::uint64_t& id, win::DWORD& error);
    void close(std::uint64_t id) { shares_.release(id); }
    win::DWORD control(win::DWORD code, const void* in, win::DWORD inSize, void* out,
                       win::DWORD outSize, win::DWORD& returned);

    int openAttempts() const;
    int openHandles() const { return shares_.count(); }
    int requests() const;

  private:
    mutable std::mutex m_;
    std::shared_ptr<ScsiDevice> drive_;
    int refuseOpens_;
    int attempts_ = 0;
    int requests_ = 0;
    ShareTable shares_;
    std::shared_ptr<SimClock> clock_;
};

struct AspiAdapterConfig {
    std::map<int, DeviceConfig> targets;  // target id -> the device at LUN 0
};

struct AspiConfig {
    std::vector<AspiAdapterConfig> adapters;
    // Status the host adapter inquiry ends with; SS_COMP unless set.
    std::optional<std::uint8_t> hostAdapterStatus;
    // Status in bits 8..15 of GetASPI32SupportInfo; SS_COMP, or SS_NO_ADAPTERS without adapters.
    std::optional<std::uint8_t> supportStatus;
    std::vector<std::string> missingEntryPoints;  // names GetProcAddress does not find
    bool ignoresAbort = false;                    // aborts fail and the request runs on
};

// The ASPI layer. Each SC_EXEC_SCSI_CMD runs on a thread of its own, which waits until the
// request falls due on the PC's clock (or is aborted), fills in the request block and calls the
// post routine. Host adapter inquiries and aborts are answered at once.
class SimAspi {
  public:
    SimAspi(AspiConfig config, std::shared_ptr<SimClock> clock);
    ~SimAspi();
    SimAspi(const SimAspi&) = delete;
    SimAspi& operator=(const SimAspi&) = delete;

    std::shared_ptr<ScsiDevice> device(int adapter, int target) const;
    int adapterCount() const { return static_cast<int>(devices_.size()); }

    // The library as LoadLibraryA finds it; one object while it stays loaded.
    std::shared_ptr<HostLibrary> load(const std::shared_ptr<SimAspi>& self);

    // The PC's clock reached now: completions due by then run, and this returns when their post
    // routines have.
    void advanceTo(std::uint64_t now);
    // Runs every outstanding request to its end at once, as if a long time had passed, and
    // returns when all post routines have.
    void deliverAll();
    // The PC goes away: outstanding requests complete as aborted, and every thread is joined.
    // Entry points called later answer SS_NO_ASPI.
    void shutdown();

    struct Request {
        int adapter;
        int target;
        std::uint8_t opcode;
    };
    std::vector<Request> requests() const;  // SC_EXEC_SCSI_CMD requests, in order
    int loads() const;
    int unloads() const;
    int aborts() const;
    // Aborts that named no request this layer still had: a released block, or none at all.
    int badAborts() const;
    int outstanding() const;  // requests whose post routine has not returned

    // The two entry points.
    win::DWORD supportInfo();
    win::DWORD send(void* srb);

  private:
    struct Pending {
        void* srb = nullptr;
        int adapter = 0;
        int target = 0;
        std::uint64_t due = 0;
        bool released = false;  // may complete now
        bool aborted = false;
        bool completing = false;  // beyond the reach of an abort
        std::atomic<bool> finished{false};
        std::thread thread;
    };
    win::DWORD exec(win::SRB_ExecSCSICmd* srb);
    win::DWORD abort(win::SRB_Abort* srb);
    win::DWORD hostAdapterInquiry(win::SRB_HAInquiry* srb);
    void complete(Pending* p);
    void releaseLocked(Pending& p);
    void settle();
    void reapLocked();
    void unloaded();

    friend class SimAspiLibrary;

    AspiConfig config_;
    std::vector<std::map<int, std::shared_ptr<ScsiDevice>>> devices_;
    std::shared_ptr<SimClock> clock_;

    mutable std::mutex m_;
    std::condition_variable cv_;
    std::list<std::unique_ptr<Pending>> pending_;
    std::uint64_t released_ = 0;              // completions let go, ever
    std::atomic<std::uint64_t> finished_{0};  // post routines returned, ever (relaxed on purpose)
    std::vector<Request> requests_;
    std::weak_ptr<HostLibrary> library_;
    int loads_ = 0;
    int unloads_ = 0;
    int aborts_ = 0;
    int badAborts_ = 0;
    bool down_ = false;
};

// Calls into the ASPI entry points while no simulated layer was loaded (a program that kept the
// addresses beyond the library's life).
int aspiCallsWhileUnloaded();

// All devices of one PC.
class SimDevices {
  public:
    SimDevices();
    ~SimDevices();
    SimDevices(const SimDevices&) = delete;
    SimDevices& operator=(const SimDevices&) = delete;

    SimClock& clock() { return *clock_; }

    // The device behind a drive letter; none: opening "\\.\X:" fails. Letters not set answer as
    // a plain disk.
    std::shared_ptr<ScsiDevice> setDriveDevice(char letter, std::optional<DeviceConfig> config);
    std::shared_ptr<ScsiDevice> driveDevice(char letter);  // null for a letter without device

    std::shared_ptr<PortDriver> setPortDriver(std::optional<PortDriverConfig> config);
    std::shared_ptr<PortDriver> portDriver() const;

    std::shared_ptr<SimAspi> setAspi(std::optional<AspiConfig> config);
    std::shared_ptr<SimAspi> aspi() const;

    // name is the part after "\\.\"; driveExists tells whether a letter is in the drive table.
    std::unique_ptr<HostDevice> open(std::string_view name, win::DWORD access, win::DWORD share,
                                     bool driveExists, win::DWORD& error);
    std::shared_ptr<HostLibrary> load(std::string_view name, win::DWORD& error);

    // Moves the clock on and lets what fell due happen.
    void elapse(std::uint64_t ms);

  private:
    std::shared_ptr<SimClock> clock_ = std::make_shared<SimClock>();
    mutable std::mutex m_;
    std::map<char, std::shared_ptr<ScsiDevice>> drives_;  // null: no device
    std::shared_ptr<PortDriver> portDriver_;
    std::shared_ptr<SimAspi> aspi_;
};

}  // namespace pellix::sim
