// SPDX-License-Identifier: GPL-3.0-or-later
#include "src/platform/sim/sim_devices.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace pellix::sim {

namespace {

constexpr std::uint8_t kInquiry = 0x12;
constexpr std::uint8_t kTestUnitReady = 0x00;
constexpr std::uint8_t kVendorOpcode = 0x06;
constexpr std::uint8_t kVendorSubcode = 0x05;
constexpr std::size_t kInquiryLength = 36;
constexpr std::size_t kInfoBlockSize = 528;

// Sense keys and codes of the answers the devices give.
constexpr std::uint8_t kIllegalRequest = 0x05;
constexpr std::uint8_t kInvalidOpcode = 0x20;
constexpr std::uint8_t kInvalidFieldInCdb = 0x24;

std::string padded(std::string_view text, std::size_t width, char pad) {
    std::string out(text.substr(0, width));
    out.resize(width, pad);
    return out;
}

std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

std::string trimmed(std::string_view text) {
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return std::string(text);
}

std::string spacesToUnderscores(std::string text) {
    std::replace(text.begin(), text.end(), ' ', '_');
    return text;
}

// The serial as text: up to its first zero byte, at most 12 characters.
std::string serialText(const DeviceConfig& config) {
    std::string s = config.serial.substr(0, 12);
    auto nul = s.find('\0');
    if (nul != std::string::npos) s.resize(nul);
    return s;
}

ScsiDevice::Reply checkCondition(std::uint8_t key, std::uint8_t code) {
    ScsiDevice::Reply r;
    r.scsiStatus = win::SCSISTAT_CHECK_CONDITION;
    r.sense[0] = 0x70;  // current error, fixed format
    r.sense[2] = key;
    r.sense[7] = 10;  // additional length
    r.sense[12] = code;
    return r;
}

std::uint32_t loadLe32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

// ---- Configurations and keys

DeviceConfig DeviceConfig::plainDisk() {
    DeviceConfig d;
    d.vendor = "GENERIC";
    d.product = "Hard Disk";
    d.revision = "0001";
    d.removableMedium = false;
    d.answersVendorCommand = false;
    d.usbVendorId = 0;
    d.usbProductId = 0;
    d.serial.clear();
    d.version = {0, 0, 0};
    d.enumKey = false;
    return d;
}

std::array<std::uint8_t, 3> parseDeviceVersion(std::string_view text) {
    std::array<std::uint8_t, 3> v{};
    std::size_t part = 0;
    unsigned value = 0;
    bool digits = false;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '.') {
            if (!digits || part >= 3) break;
            v[part++] = static_cast<std::uint8_t>(value);
            value = 0;
            digits = false;
            if (i == text.size()) {
                if (part == 3) return v;
                break;
            }
        } else if (std::isdigit(static_cast<unsigned char>(text[i]))) {
            value = value * 10 + static_cast<unsigned>(text[i] - '0');
            digits = true;
            if (value > 255) break;
        } else {
            break;
        }
    }
    throw std::invalid_argument("device version \"" + std::string(text) +
                                "\" is not three numbers 0..255 joined by dots");
}

std::string portDriverEnumKey(const DeviceConfig& config) {
    char ids[32];
    std::snprintf(ids, sizeof ids, "VID_%04X&PID_%04X&", config.usbVendorId, config.usbProductId);
    // The port driver presents every drive as its own bus's "USB DISK DRIVER", revision 0.
    return std::string("Enum\\SCSI\\________USB_DISK_DRIVER_0\\TVQMXBUS&DISK&0000USB&") + ids +
           serialText(config) + "00";
}

std::string aspiEnumKey(const DeviceConfig& config) {
    // Windows Me names the device by its INQUIRY identification: vendor (8) and product (16)
    // with spaces as underscores and the first character of the revision; the instance below it
    // by the USB storage driver's identification and the serial.
    std::string vendor = upper(padded(config.vendor, 8, ' '));
    std::string product = upper(padded(config.product, 16, ' '));
    std::string revision = padded(config.revision, 4, ' ');
    std::string device = spacesToUnderscores(vendor + product) + revision.substr(0, 1);
    std::string instance = "USBSTOR&DISK&VEN_" + spacesToUnderscores(trimmed(vendor)) + "&PROD_" +
                           spacesToUnderscores(trimmed(product)) + "&REV_" + trimmed(revision) +
                           "&" + serialText(config) + "&000";
    return "Enum\\SCSI\\" + device + "\\" + instance;
}

// ---- ShareTable

bool ShareTable::admit(win::DWORD access, win::DWORD share, std::uint64_t& id) {
    constexpr win::DWORD rw = win::GENERIC_READ | win::GENERIC_WRITE;
    auto allows = [](win::DWORD shareMode, win::DWORD acc) {
        if ((acc & win::GENERIC_READ) && !(shareMode & win::FILE_SHARE_READ)) return false;
        if ((acc & win::GENERIC_WRITE) && !(shareMode & win::FILE_SHARE_WRITE)) return false;
        return true;
    };
    std::lock_guard lock(m_);
    for (auto& [other, mode] : open_) {
        (void)other;
        if (!allows(mode.second, access & rw) || !allows(share, mode.first & rw)) return false;
    }
    id = next_++;
    open_[id] = {access, share};
    return true;
}

void ShareTable::release(std::uint64_t id) {
    std::lock_guard lock(m_);
    open_.erase(id);
}

int ShareTable::count() const {
    std::lock_guard lock(m_);
    return static_cast<int>(open_.size());
}

// ---- ScsiDevice

DeviceConfig ScsiDevice::config() const {
    std::lock_guard lock(m_);
    return config_;
}

void ScsiDevice::setConfig(DeviceConfig config) {
    std::lock_guard lock(m_);
    config_ = std::move(config);
}

int ScsiDevice::openAttempts() const {
    std::lock_guard lock(m_);
    return attempts_;
}

std::vector<std::vector<std::uint8_t>> ScsiDevice::commands() const {
    std::lock_guard lock(m_);
    return commands_;
}

void ScsiDevice::recordPassThrough(const PassThroughRequest& request) {
    std::lock_guard lock(m_);
    passThrough_.push_back(request);
}

std::vector<ScsiDevice::PassThroughRequest> ScsiDevice::passThroughRequests() const {
    std::lock_guard lock(m_);
    return passThrough_;
}

bool ScsiDevice::open(win::DWORD access, win::DWORD share, std::uint64_t& id, win::DWORD& error) {
    {
        std::lock_guard lock(m_);
        if (attempts_++ < config_.refuseOpens) {
            error = config_.refusal;
            return false;
        }
    }
    if (!shares_.admit(access, share, id)) {
        error = win::ERROR_SHARING_VIOLATION;
        return false;
    }
    error = win::ERROR_SUCCESS;
    return true;
}

std::vector<std::uint8_t> ScsiDevice::inquiryData() const {
    DeviceConfig s = config();
    std::vector<std::uint8_t> d(kInquiryLength, 0);
    d[0] = 0x00;  // direct-access device
    d[1] = s.removableMedium ? 0x80 : 0x00;  // removable medium
    d[2] = 0x02;
    d[3] = 0x02;  // response data format
    d[4] = static_cast<std::uint8_t>(kInquiryLength - 5);
    std::string id =
        padded(s.vendor, 8, ' ') + padded(s.product, 16, ' ') + padded(s.revision, 4, ' ');
    std::memcpy(d.data() + 8, id.data(), id.size());
    return d;
}

std::vector<std::uint8_t> ScsiDevice::infoBlock() const {
    DeviceConfig s = config();
    std::vector<std::uint8_t> b(kInfoBlockSize);
    // Bytes nobody reads carry a pattern, so that a reader off by one sees nonsense, not zero.
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 37 + 11);
    b[8] = static_cast<std::uint8_t>(s.usbVendorId);
    b[9] = static_cast<std::uint8_t>(s.usbVendorId >> 8);
    b[10] = static_cast<std::uint8_t>(s.usbProductId);
    b[11] = static_cast<std::uint8_t>(s.usbProductId >> 8);
    // The serial is stored as 16-bit characters, low byte first.
    for (std::size_t k = 0; k < 12; ++k) {
        b[98 + 2 * k] = k < s.serial.size() ? static_cast<std::uint8_t>(s.serial[k]) : 0;
        b[99 + 2 * k] = 0;
    }
    b[151] = s.version[0];
    b[152] = s.version[1];
    b[153] = s.version[2];
    return b;
}

CommandFaults ScsiDevice::faultsFor(std::uint8_t opcode) const {
    std::lock_guard lock(m_);
    if (opcode == kInquiry) return config_.inquiry;
    if (opcode == kVendorOpcode) return config_.vendorCommand;
    return {};
}

ScsiDevice::Reply ScsiDevice::execute(const std::uint8_t* cdb, std::size_t cdbLength,
                                      std::uint8_t* data, std::size_t dataLength) {
    DeviceConfig s;
    {
        std::lock_guard lock(m_);
        commands_.emplace_back(cdb, cdb + cdbLength);
        s = config_;
    }
    if (cdbLength == 0) return checkCondition(kIllegalRequest, kInvalidOpcode);
    std::uint8_t op = cdb[0];
    CommandFaults f = op == kInquiry        ? s.inquiry
                      : op == kVendorOpcode ? s.vendorCommand
                                            : CommandFaults{};
    Reply r;
    if (op == kInquiry) {
        if (cdbLength < 6 || (cdb[1] & 1)) {
            r = checkCondition(kIllegalRequest, kInvalidFieldInCdb);  // vital product data: none
        } else if (!f.noData && !f.fails) {
            std::size_t allocation = static_cast<std::size_t>(cdb[3]) << 8 | cdb[4];
            auto d = inquiryData();
            std::size_t n = std::min({allocation, dataLength, d.size()});
            if (data) std::memcpy(data, d.data(), n);
            r.transferred = static_cast<std::uint32_t>(n);
        }
    } else if (op == kVendorOpcode && s.answersVendorCommand && cdbLength >= 9 &&
               cdb[1] == kVendorSubcode) {
        if (!f.noData && !f.fails && cdb[8] != 0) {
            auto b = infoBlock();
            std::size_t n = std::min(dataLength, b.size());
            if (data) std::memcpy(data, b.data(), n);
            r.transferred = static_cast<std::uint32_t>(n);
        }
    } else if (op == kTestUnitReady) {
        // ready
    } else {
        r = checkCondition(kIllegalRequest, kInvalidOpcode);
    }
    r.failed = f.fails;
    r.delayMs = f.delayMs;
    r.aspiStatus = f.aspiStatus;
    return r;
}

// ---- Drive handles: SCSI pass-through

namespace {

class DriveHandle : public HostDevice {
  public:
    DriveHandle(std::shared_ptr<ScsiDevice> device, std::uint64_t id,
                std::shared_ptr<SimClock> clock)
        : device_(std::move(device)), id_(id), clock_(std::move(clock)) {}
    ~DriveHandle() override { device_->close(id_); }
    DriveHandle(const DriveHandle&) = delete;
    DriveHandle& operator=(const DriveHandle&) = delete;

    win::DWORD control(win::DWORD code, const void* in, win::DWORD inSize, void* out,
                       win::DWORD outSize, win::DWORD& returned) override {
        returned = 0;
        if (code != win::IOCTL_SCSI_PASS_THROUGH) return win::ERROR_INVALID_FUNCTION;
        constexpr win::DWORD header = sizeof(win::SCSI_PASS_THROUGH);
        if (inSize < header || outSize < header) return win::ERROR_INVALID_PARAMETER;
        // Input and output are often one block: take everything from the input first.
        win::SCSI_PASS_THROUGH spt;
        std::memcpy(&spt, in, header);
        device_->recordPassThrough({spt, inSize, outSize});
        // The system decides before the device sees anything.
        if (spt.CdbLength > 0 && device_->faultsFor(spt.Cdb[0]).accessDenied)
            return win::ERROR_ACCESS_DENIED;
        if (spt.Length != header || spt.CdbLength == 0 || spt.CdbLength > 16 ||
            spt.TimeOutValue == 0 || spt.DataIn > win::SCSI_IOCTL_DATA_UNSPECIFIED)
            return win::ERROR_INVALID_PARAMETER;
        std::uint64_t dataEnd = std::uint64_t{spt.DataBufferOffset} + spt.DataTransferLength;
        std::uint64_t senseEnd = std::uint64_t{spt.SenseInfoOffset} + spt.SenseInfoLength;
        if (spt.DataTransferLength &&
            (spt.DataBufferOffset < header ||
             dataEnd > (spt.DataIn == win::SCSI_IOCTL_DATA_OUT ? inSize : outSize)))
            return win::ERROR_INVALID_PARAMETER;
        if (spt.SenseInfoLength && (spt.SenseInfoOffset < header || senseEnd > outSize))
            return win::ERROR_INVALID_PARAMETER;

        std::vector<std::uint8_t> data(spt.DataTransferLength);
        if (spt.DataIn == win::SCSI_IOCTL_DATA_OUT && !data.empty())
            std::memcpy(data.data(), static_cast<const std::uint8_t*>(in) + spt.DataBufferOffset,
                        data.size());
        ScsiDevice::Reply r = device_->execute(spt.Cdb, spt.CdbLength, data.data(), data.size());
        std::uint64_t timeout = std::uint64_t{spt.TimeOutValue} * 1000;
        if (r.delayMs > timeout) {
            clock_->advance(timeout);
            return win::ERROR_SEM_TIMEOUT;
        }
        clock_->advance(r.delayMs);
        if (r.failed) return win::ERROR_IO_DEVICE;

        auto* o = static_cast<std::uint8_t*>(out);
        spt.ScsiStatus = r.scsiStatus;
        if (spt.DataIn == win::SCSI_IOCTL_DATA_IN) {
            spt.DataTransferLength = r.transferred;
            // A request that moves no data has no buffer to copy from.
            if (r.transferred) std::memcpy(o + spt.DataBufferOffset, data.data(), r.transferred);
        }
        if (r.scsiStatus == win::SCSISTAT_CHECK_CONDITION && spt.SenseInfoLength) {
            std::size_t n = std::min<std::size_t>(spt.SenseInfoLength, r.sense.size());
            if (n) std::memcpy(o + spt.SenseInfoOffset, r.sense.data(), n);
            spt.SenseInfoLength = static_cast<win::BYTE>(n);
        } else {
            spt.SenseInfoLength = 0;
        }
        std::memcpy(o, &spt, header);
        returned =
            spt.DataIn == win::SCSI_IOCTL_DATA_IN ? spt.DataBufferOffset + r.transferred : header;
        return win::ERROR_SUCCESS;
    }

  private:
    std::shared_ptr<ScsiDevice> device_;
    std::uint64_t id_;
    std::shared_ptr<SimClock> clock_;
};

class PortDriverHandle : public HostDevice {
  public:
    PortDriverHandle(std::shared_ptr<PortDriver> driver, std::uint64_t id)
        : driver_(std::move(driver)), id_(id) {}
    ~PortDriverHandle() override { driver_->close(id_); }
    PortDriverHandle(const PortDriverHandle&) = delete;
    PortDriverHandle& operator=(const PortDriverHandle&) = delete;

    win::DWORD control(win::DWORD code, const void* in, win::DWORD inSize, void* out,
                       win::DWORD outSize, win::DWORD& returned) override {
        return driver_->control(code, in, inSize, out, outSize, returned);
    }

  private:
    std::shared_ptr<PortDriver> driver_;
    std::uint64_t id_;
};

}  // namespace

// ---- PortDriver

PortDriver::PortDriver(PortDriverConfig config, std::shared_ptr<SimClock> clock)
    : drive_(config.drive ? std::make_shared<ScsiDevice>(*config.drive) : nullptr),
      refuseOpens_(config.refuseOpens),
      clock_(std::move(clock)) {}

std::shared_ptr<ScsiDevice> PortDriver::drive() const {
    std::lock_guard lock(m_);
    return drive_;
}

void PortDriver::setDrive(std::optional<DeviceConfig> config) {
    std::lock_guard lock(m_);
    drive_ = config ? std::make_shared<ScsiDevice>(std::move(*config)) : nullptr;
}

int PortDriver::openAttempts() const {
    std::lock_guard lock(m_);
    return attempts_;
}

int PortDriver::requests() const {
    std::lock_guard lock(m_);
    return requests_;
}

bool PortDriver::open(win::DWORD access, win::DWORD share, std::uint64_t& id, win::DWORD& error) {
    {
        std::lock_guard lock(m_);
        if (attempts_++ < refuseOpens_) {
            error = win::ERROR_FILE_NOT_FOUND;  // the driver did not load
            return false;
        }
    }
    if (!shares_.admit(access, share, id)) {
        error = win::ERROR_SHARING_VIOLATION;
        return false;
    }
    error = win::ERROR_SUCCESS;
    return true;
}

win::DWORD PortDriver::control(win::DWORD code, const void* in, win::DWORD inSize, void* out,
                               win::DWORD outSize, win::DWORD& returned) {
    returned = 0;
    std::shared_ptr<ScsiDevice> drive;
    {
        std::lock_guard lock(m_);
        ++requests_;
        drive = drive_;
    }
    if (code != portdriver::kControlCode) return win::ERROR_INVALID_FUNCTION;
    if (inSize < portdriver::kRecordSize || !in) return win::ERROR_INVALID_PARAMETER;
    std::uint8_t record[portdriver::kRecordSize];
    std::memcpy(record, in, sizeof record);
    if (loadLe32(record + portdriver::kRecordVersionOffset) != 1 ||
        loadLe32(record + portdriver::kRecordCodeOffset) != portdriver::kReadInfoBlock)
        return win::ERROR_INVALID_FUNCTION;
    std::uint32_t blocks = loadLe32(record + portdriver::kRecordBlocksOffset) & 0xFFFF;
    std::uint32_t address = loadLe32(record + portdriver::kRecordBufferOffset);
    if (blocks == 0 || blocks > 2) return win::ERROR_INVALID_PARAMETER;
    std::size_t length = blocks * portdriver::kBlockSize;
    if (outSize < length || !out) return win::ERROR_INSUFFICIENT_BUFFER;
    // The record names the output buffer too; a driver that writes where the record points must
    // find the same buffer there.
    if (address != static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(out)))
        return win::ERROR_INVALID_PARAMETER;
    if (!drive) return win::ERROR_NOT_READY;
    CommandFaults f = drive->config().vendorCommand;
    clock_->advance(f.delayMs);
    if (f.fails) return win::ERROR_GEN_FAILURE;
    if (f.noData) return win::ERROR_SUCCESS;
    std::uint8_t cdb[12] = {kVendorOpcode, kVendorSubcode, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
    std::vector<std::uint8_t> block(length, 0);
    ScsiDevice::Reply r = drive->execute(cdb, sizeof cdb, block.data(), block.size());
    if (r.scsiStatus != win::SCSISTAT_GOOD) return win::ERROR_GEN_FAILURE;
    std::memcpy(out, block.data(), length);
    returned = static_cast<win::DWORD>(length);
    return win::ERROR_SUCCESS;
}

// ---- ASPI

namespace {

std::mutex activeMutex;
std::weak_ptr<SimAspi>& activeAspi() {
    static std::weak_ptr<SimAspi> active;
    return active;
}
std::atomic<int> callsWhileUnloaded{0};

std::shared_ptr<SimAspi> currentAspi() {
    std::lock_guard lock(activeMutex);
    return activeAspi().lock();
}

win::DWORD exportedGetASPI32SupportInfo() {
    if (auto a = currentAspi()) return a->supportInfo();
    ++callsWhileUnloaded;
    return win::DWORD{win::SS_NO_ASPI} << 8;
}

win::DWORD exportedSendASPI32Command(void* srb) {
    if (auto a = currentAspi()) return a->send(srb);
    ++callsWhileUnloaded;
    if (srb) static_cast<win::SRB_Header*>(srb)->SRB_Status = win::SS_NO_ASPI;
    return win::SS_NO_ASPI;
}

}  // namespace

int aspiCallsWhileUnloaded() {
    return callsWhileUnloaded.load();
}

namespace {

// Waits for post routines by polling relaxed flags: a lock or a condition here would order the
// post routines before the caller's next reads, and so hide from a thread checker a program that
// reads their results without a hand-over of its own.
template <typename Done>
void waitRelaxed(Done done) {
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > giveUp) {
            std::fputs("simulated ASPI: a post routine did not return\n", stderr);
            return;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
}

}  // namespace

class SimAspiLibrary : public HostLibrary {
  public:
    explicit SimAspiLibrary(std::shared_ptr<SimAspi> aspi) : aspi_(std::move(aspi)) {}
    ~SimAspiLibrary() override { aspi_->unloaded(); }
    SimAspiLibrary(const SimAspiLibrary&) = delete;
    SimAspiLibrary& operator=(const SimAspiLibrary&) = delete;

    win::FARPROC procAddress(std::string_view name) override {
        auto& missing = aspi_->config_.missingEntryPoints;
        if (std::find(missing.begin(), missing.end(), name) != missing.end()) return nullptr;
        if (name == "GetASPI32SupportInfo") {
            win::GETASPI32SUPPORTINFO f = &exportedGetASPI32SupportInfo;
            return reinterpret_cast<win::FARPROC>(f);
        }
        if (name == "SendASPI32Command") {
            win::SENDASPI32COMMAND f = &exportedSendASPI32Command;
            return reinterpret_cast<win::FARPROC>(f);
        }
        return nullptr;
    }

  private:
    std::shared_ptr<SimAspi> aspi_;
};

SimAspi::SimAspi(AspiConfig config, std::shared_ptr<SimClock> clock)
    : config_(std::move(config)), clock_(std::move(clock)) {
    for (auto& adapter : config_.adapters) {
        std::map<int, std::shared_ptr<ScsiDevice>> targets;
        for (auto& [target, device] : adapter.targets)
            targets[target] = std::make_shared<ScsiDevice>(device);
        devices_.push_back(std::move(targets));
    }
}

SimAspi::~SimAspi() {
    shutdown();
}

std::shared_ptr<ScsiDevice> SimAspi::device(int adapter, int target) const {
    if (adapter < 0 || adapter >= adapterCount()) return nullptr;
    auto it = devices_[static_cast<std::size_t>(adapter)].find(target);
    return it == devices_[static_cast<std::size_t>(adapter)].end() ? nullptr : it->second;
}

std::shared_ptr<HostLibrary> SimAspi::load(const std::shared_ptr<SimAspi>& self) {
    std::shared_ptr<HostLibrary> lib;
    {
        std::lock_guard lock(m_);
        lib = library_.lock();
        if (!lib) {
            lib = std::make_shared<SimAspiLibrary>(self);
            library_ = lib;
            ++loads_;
        }
    }
    std::lock_guard lock(activeMutex);
    activeAspi() = self;
    return lib;
}

void SimAspi::unloaded() {
    {
        std::lock_guard lock(m_);
        ++unloads_;
    }
    std::lock_guard lock(activeMutex);
    if (activeAspi().lock().get() == this) activeAspi().reset();
}

std::vector<SimAspi::Request> SimAspi::requests() const {
    std::lock_guard lock(m_);
    return requests_;
}
int SimAspi::loads() const {
    std::lock_guard lock(m_);
    return loads_;
}
int SimAspi::unloads() const {
    std::lock_guard lock(m_);
    return unloads_;
}
int SimAspi::aborts() const {
    std::lock_guard lock(m_);
    return aborts_;
}
int SimAspi::badAborts() const {
    std::lock_guard lock(m_);
    return badAborts_;
}
int SimAspi::outstanding() const {
    std::lock_guard lock(m_);
    int n = 0;
    for (auto& p : pending_)
        if (!p->finished.load(std::memory_order_relaxed)) ++n;
    return n;
}

win::DWORD SimAspi::supportInfo() {
    std::uint8_t status =
        config_.supportStatus.value_or(devices_.empty() ? win::SS_NO_ADAPTERS : win::SS_COMP);
    return win::DWORD{status} << 8 | static_cast<win::DWORD>(devices_.size() & 0xFF);
}

win::DWORD SimAspi::send(void* srb) {
    if (!srb) return win::SS_INVALID_SRB;
    {
        std::lock_guard lock(m_);
        if (down_) {
            static_cast<win::SRB_Header*>(srb)->SRB_Status = win::SS_NO_ASPI;
            return win::SS_NO_ASPI;
        }
    }
    auto* header = static_cast<win::SRB_Header*>(srb);
    switch (header->SRB_Cmd) {
        case win::SC_HA_INQUIRY:
            return hostAdapterInquiry(static_cast<win::SRB_HAInquiry*>(srb));
        case win::SC_EXEC_SCSI_CMD:
            return exec(static_cast<win::SRB_ExecSCSICmd*>(srb));
        case win::SC_ABORT_SRB:
            return abort(static_cast<win::SRB_Abort*>(srb));
        default:
            // Device types, resets and the rest are not asked for by the program.
            header->SRB_Status = win::SS_INVALID_CMD;
            return win::SS_INVALID_CMD;
    }
}

win::DWORD SimAspi::hostAdapterInquiry(win::SRB_HAInquiry* srb) {
    std::uint8_t status = config_.hostAdapterStatus.value_or(win::SS_COMP);
    if (status == win::SS_COMP && srb->SRB_HaId >= devices_.size() && !devices_.empty())
        status = win::SS_INVALID_HA;
    if (status == win::SS_COMP) {
        srb->HA_Count = static_cast<win::BYTE>(devices_.size());
        srb->HA_SCSI_ID = 7;
        std::memcpy(srb->HA_ManagerId, padded("ASPI for WIN32", 16, ' ').data(), 16);
        std::memcpy(srb->HA_Identifier, padded("SIMULATED USB", 16, ' ').data(), 16);
        std::memset(srb->HA_Unique, 0, sizeof srb->HA_Unique);
        srb->HA_Unique[3] = 8;  // targets per bus
    }
    srb->SRB_Status = status;
    return status;
}

win::DWORD SimAspi::exec(win::SRB_ExecSCSICmd* srb) {
    auto refuse = [&](win::BYTE status) {
        srb->SRB_Status = status;
        return win::DWORD{status};
    };
    if (srb->SRB_HaId >= devices_.size()) return refuse(win::SS_INVALID_HA);
    if ((srb->SRB_Flags & win::SRB_POSTING) && !srb->SRB_PostProc)
        return refuse(win::SS_INVALID_SRB);
    if (srb->SRB_CDBLen == 0 || srb->SRB_CDBLen > 16 || srb->SRB_SenseLen > win::SENSE_LEN + 2 ||
        (srb->SRB_BufLen && !srb->SRB_BufPointer))
        return refuse(win::SS_INVALID_SRB);

    auto device = this->device(srb->SRB_HaId, srb->SRB_Target);
    std::uint8_t opcode = srb->CDBByte[0];
    std::uint32_t delay = device ? device->faultsFor(opcode).delayMs : 0;

    Pending* raw;
    bool atOnce;
    {
        std::lock_guard lock(m_);
        if (down_) return refuse(win::SS_NO_ASPI);
        reapLocked();
        requests_.push_back(Request{srb->SRB_HaId, srb->SRB_Target, opcode});
        srb->SRB_Status = win::SS_PENDING;
        auto p = std::make_unique<Pending>();
        p->srb = srb;
        p->adapter = srb->SRB_HaId;
        p->target = srb->SRB_Target;
        p->due = clock_->now() + delay;
        atOnce = delay == 0;
        if (atOnce) releaseLocked(*p);
        raw = p.get();
        pending_.push_back(std::move(p));
        raw->thread = std::thread(&SimAspi::complete, this, raw);
    }
    // A request that takes no time is done, post routine and all, before the call returns, as
    // with a quick layer; only this thread reaps, so raw stays valid.
    if (atOnce) waitRelaxed([&] { return raw->finished.load(std::memory_order_relaxed); });
    return win::SS_PENDING;
}

win::DWORD SimAspi::abort(win::SRB_Abort* srb) {
    std::lock_guard lock(m_);
    ++aborts_;
    auto it = std::find_if(pending_.begin(), pending_.end(),
                           [&](auto& p) { return p->srb == srb->SRB_ToAbort; });
    if (it == pending_.end() || (*it)->adapter != srb->SRB_HaId) {
        ++badAborts_;
        srb->SRB_Status = win::SS_ABORT_FAIL;
        return win::SS_ABORT_FAIL;
    }
    Pending& p = **it;
    if (config_.ignoresAbort || p.released || p.completing) {
        srb->SRB_Status = win::SS_ABORT_FAIL;  // too late, or not listened to
        return win::SS_ABORT_FAIL;
    }
    p.aborted = true;
    releaseLocked(p);
    srb->SRB_Status = win::SS_COMP;
    return win::SS_COMP;
}

void SimAspi::releaseLocked(Pending& p) {
    if (p.released) return;
    p.released = true;
    ++released_;
    cv_.notify_all();
}

void SimAspi::complete(Pending* p) {
    bool aborted;
    {
        std::unique_lock lock(m_);
        cv_.wait(lock, [&] { return p->released; });
        p->completing = true;
        aborted = p->aborted;
    }
    // From here the request block is this layer's until the post routine has it; nothing of the
    // simulation is touched after the post routine, which may release the block.
    auto* srb = static_cast<win::SRB_ExecSCSICmd*>(p->srb);
    win::BYTE status = win::SS_COMP;
    srb->SRB_HaStat = win::HASTAT_OK;
    srb->SRB_TargStat = win::SCSISTAT_GOOD;
    if (aborted) {
        status = win::SS_ABORTED;
    } else if (auto device = this->device(p->adapter, p->target)) {
        ScsiDevice::Reply r =
            device->execute(srb->CDBByte, srb->SRB_CDBLen, srb->SRB_BufPointer, srb->SRB_BufLen);
        if (r.failed) {
            status = win::SS_ERR;
        } else if (r.scsiStatus != win::SCSISTAT_GOOD) {
            status = win::SS_ERR;
            srb->SRB_TargStat = r.scsiStatus;
            std::size_t n = std::min<std::size_t>(srb->SRB_SenseLen, r.sense.size());
            std::memcpy(srb->SenseArea, r.sense.data(), n);
        }
        if (r.aspiStatus) status = *r.aspiStatus;
    } else {
        status = win::SS_ERR;  // nothing answers at that target
        srb->SRB_HaStat = win::HASTAT_SEL_TO;
    }
    srb->SRB_Status = status;
    if (srb->SRB_Flags & win::SRB_POSTING) srb->SRB_PostProc(srb);
    p->finished.store(true, std::memory_order_relaxed);
    finished_.fetch_add(1, std::memory_order_relaxed);
}

void SimAspi::reapLocked() {
    for (auto it = pending_.begin(); it != pending_.end();) {
        if ((*it)->finished.load(std::memory_order_relaxed)) {
            (*it)->thread.join();
            it = pending_.erase(it);
        } else {
            ++it;
        }
    }
}

void SimAspi::settle() {
    std::uint64_t target;
    {
        std::lock_guard lock(m_);
        target = released_;
    }
    waitRelaxed([&] { return finished_.load(std::memory_order_relaxed) >= target; });
}

void SimAspi::advanceTo(std::uint64_t now) {
    {
        std::lock_guard lock(m_);
        for (auto& p : pending_)
            if (!p->released && p->due <= now) releaseLocked(*p);
    }
    settle();
}

void SimAspi::deliverAll() {
    {
        std::lock_guard lock(m_);
        for (auto& p : pending_) releaseLocked(*p);
    }
    settle();
}

void SimAspi::shutdown() {
    std::list<std::unique_ptr<Pending>> all;
    {
        std::lock_guard lock(m_);
        down_ = true;
        for (auto& p : pending_) {
            if (!p->released) p->aborted = true;
            releaseLocked(*p);
        }
    }
    {
        std::lock_guard lock(activeMutex);
        if (activeAspi().lock().get() == this) activeAspi().reset();
    }
    // Joined outside the lock: the threads take it before they complete.
    for (;;) {
        std::unique_ptr<Pending> p;
        {
            std::lock_guard lock(m_);
            if (pending_.empty()) break;
            p = std::move(pending_.front());
            pending_.pop_front();
        }
        if (p->thread.joinable()) p->thread.join();
    }
}

// ---- SimDevices

SimDevices::SimDevices() = default;

SimDevices::~SimDevices() {
    if (aspi_) aspi_->shutdown();
}

std::shared_ptr<ScsiDevice> SimDevices::setDriveDevice(char letter,
                                                       std::optional<DeviceConfig> config) {
    letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    std::lock_guard lock(m_);
    auto d = config ? std::make_shared<ScsiDevice>(std::move(*config)) : nullptr;
    drives_[letter] = d;
    return d;
}

std::shared_ptr<ScsiDevice> SimDevices::driveDevice(char letter) {
    letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    std::lock_guard lock(m_);
    auto it = drives_.find(letter);
    if (it == drives_.end())
        it = drives_.emplace(letter, std::make_shared<ScsiDevice>(DeviceConfig::plainDisk())).first;
    return it->second;
}

std::shared_ptr<PortDriver> SimDevices::setPortDriver(std::optional<PortDriverConfig> config) {
    std::lock_guard lock(m_);
    portDriver_ = config ? std::make_shared<PortDriver>(std::move(*config), clock_) : nullptr;
    return portDriver_;
}

std::shared_ptr<PortDriver> SimDevices::portDriver() const {
    std::lock_guard lock(m_);
    return portDriver_;
}

std::shared_ptr<SimAspi> SimDevices::setAspi(std::optional<AspiConfig> config) {
    std::shared_ptr<SimAspi> old;
    std::shared_ptr<SimAspi> now;
    {
        std::lock_guard lock(m_);
        old = std::move(aspi_);
        aspi_ = config ? std::make_shared<SimAspi>(std::move(*config), clock_) : nullptr;
        now = aspi_;
    }
    if (old) old->shutdown();
    return now;
}

std::shared_ptr<SimAspi> SimDevices::aspi() const {
    std::lock_guard lock(m_);
    return aspi_;
}

std::unique_ptr<HostDevice> SimDevices::open(std::string_view name, win::DWORD access,
                                             win::DWORD share, bool driveExists,
                                             win::DWORD& error) {
    std::string n = upper(name);
    if (n.size() == 2 && n[1] == ':' && n[0] >= 'A' && n[0] <= 'Z') {
        std::shared_ptr<ScsiDevice> device = driveExists ? driveDevice(n[0]) : nullptr;
        if (!device) {
            error = win::ERROR_FILE_NOT_FOUND;
            return nullptr;
        }
        std::uint64_t id = 0;
        if (!device->open(access, share, id, error)) return nullptr;
        return std::make_unique<DriveHandle>(device, id, clock_);
    }
    if (n == portdriver::kDeviceName) {
        auto driver = portDriver();
        if (!driver) {
            error = win::ERROR_FILE_NOT_FOUND;
            return nullptr;
        }
        std::uint64_t id = 0;
        if (!driver->open(access, share, id, error)) return nullptr;
        return std::make_unique<PortDriverHandle>(driver, id);
    }
    error = win::ERROR_FILE_NOT_FOUND;
    return nullptr;
}

std::shared_ptr<HostLibrary> SimDevices::load(std::string_view name, win::DWORD& error) {
    // Windows adds ".DLL" to a name without extension and ignores case.
    std::string n = upper(name);
    auto slash = n.find_last_of("\\/");
    if (slash != std::string::npos) n.erase(0, slash + 1);
    if (n.size() > 4 && n.compare(n.size() - 4, 4, ".DLL") == 0) n.resize(n.size() - 4);
    auto a = aspi();
    if (n != "WNASPI32" || !a) {
        error = win::ERROR_MOD_NOT_FOUND;
        return nullptr;
    }
    error = win::ERROR_SUCCESS;
    return a->load(a);
}

void SimDevices::elapse(std::uint64_t ms) {
    std::uint64_t now = clock_->advance(ms);
    if (auto a = aspi()) a->advanceTo(now);
}

}  // namespace pellix::sim
