// SPDX-License-Identifier: GPL-3.0-or-later
#include "src/platform/posix/posix_host.h"

#include "src/platform/native_fs.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include "src/platform/codepage.h"
#include "src/platform/system_host.h"
#include "src/platform/win_devices.h"

namespace pellix {

namespace fs = std::filesystem;

namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The mount table writes blanks, tabs, newlines and backslashes in names as \ooo.
std::string unescapeMountField(const std::string& s) {
    auto octal = [](char c) { return c >= '0' && c <= '7'; };
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size() && octal(s[i + 1]) && octal(s[i + 2]) &&
            octal(s[i + 3])) {
            out +=
                static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

}  // namespace

std::string PosixHost::privateDriveFolder() {
    fs::path base;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
        base = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home)
        base = fs::path(home) / ".local" / "share";
    else
        base = fs::temp_directory_path() / ("pellixlock-" + std::to_string(::getuid()));
    return (base / "pellixlock" / "C").string();
}

PosixHost::PosixHost() : PosixHost(Options{}) {}

PosixHost::PosixHost(Options options) : options_(std::move(options)) {
    if (options_.privateFolder.empty()) options_.privateFolder = privateDriveFolder();
    access_ = std::make_shared<DeviceAccess>(options_);
    setNativePaths(true);
    // The Windows NT family: the registry and the work folder follow its rules.
    setVersion(0x0105);
    // The code page a Windows set to the user's language would have.
    setAnsiCodePage(codepage::fromEnvironment());
    std::error_code ec;
    fs::create_directories(fs::path(options_.privateFolder) / "WINDOWS" / "Temp", ec);
    // Only the user may look into the private drive: work files hold plain data.
    ::chmod(options_.privateFolder.c_str(), 0700);
    ::chmod((fs::path(options_.privateFolder) / "WINDOWS" / "Temp").c_str(), 0700);
    setDrive('C', Drive{options_.privateFolder, std::nullopt, false});
    setDrive('Z', Drive{"/", std::nullopt, false});
    setDriveKind('C', DriveKind::Fixed);
    setDriveKind('Z', DriveKind::Fixed);
    const char* key = "Software\\Microsoft\\Windows NT\\CurrentVersion";
    addRegistryKey(win::HKEY_LOCAL_MACHINE, key);
    setRegistryString(win::HKEY_LOCAL_MACHINE, key, "SystemRoot", "C:\\WINDOWS");
    setMutexFolder(runtimeFolder());
    setKeyContainerMarker(native::userKeyContainerMarker());
    refreshDrives();
}

std::string PosixHost::runtimeFolder() {
    // The user's runtime folder is private and cleared at log-out; the lock files of named
    // mutexes live there and are released by the system when their process dies.
    fs::path base;
    if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg)
        base = xdg;
    else
        base = fs::temp_directory_path() / ("pellixlock-run-" + std::to_string(::getuid()));
    fs::path folder = base / "pellixlock";
    std::error_code ec;
    fs::create_directories(folder, ec);
    ::chmod(folder.c_str(), 0700);
    return folder.string();
}

std::vector<Mount> PosixHost::parseMountTable(const std::string& text) {
    std::vector<Mount> out;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        Mount m;
        if (!(fields >> m.device >> m.mountPoint)) continue;
        m.device = unescapeMountField(m.device);
        m.mountPoint = unescapeMountField(m.mountPoint);
        out.push_back(std::move(m));
    }
    return out;
}

std::string PosixHost::kernelName(const std::string& device) {
    std::error_code ec;
    // /dev/disk/by-... links and /dev/mapper names resolve to the kernel's name.
    fs::path real = fs::canonical(device, ec);
    return (ec ? fs::path(device) : real).filename().string();
}

std::optional<bool> PosixHost::removableOrUsb(const std::string& device) const {
    if (device.rfind("/dev/", 0) != 0) return std::nullopt;
    std::error_code ec;
    fs::path entry = fs::path(options_.sysBlock) / kernelName(device);
    if (!fs::exists(entry, ec)) return std::nullopt;
    // A partition's flag lives on its disk: the parent folder of the partition's entry.
    fs::path disk;
    for (fs::path p : {entry, fs::canonical(entry, ec).parent_path()}) {
        std::string flag = readFile((p / "removable").string());
        if (flag.empty()) continue;
        if (flag[0] == '1') return true;
        disk = p;
        break;
    }
    if (disk.empty()) return std::nullopt;
    // Windows gives every USB drive a letter and asks every letter, so a USB disk whose INQUIRY
    // clears the removable bit is asked too; disks on other buses are the machine's own.
    if (!usbIds(disk.filename().string()).first.empty()) return false;
    return std::nullopt;
}

void PosixHost::refreshDrives() {
    std::set<std::string> present;
    std::map<std::string, Mount> mounted;  // by mount point, sorted: a stable order
    for (auto& m : parseMountTable(readFile(options_.mountTable))) {
        std::optional<bool> removable = removableOrUsb(m.device);
        if (!removable) continue;
        m.removable = *removable;
        mounted[m.mountPoint] = m;
        present.insert(m.mountPoint);
    }
    // Media that went away free their letters; those still there keep theirs.
    for (auto it = letters_.begin(); it != letters_.end();) {
        if (!present.count(it->second.mountPoint)) {
            removeDrive(it->first);
            it = letters_.erase(it);
        } else {
            mounted.erase(it->second.mountPoint);
            ++it;
        }
    }
    for (auto& [point, m] : mounted) {
        char letter = 0;
        for (char c = 'D'; c <= 'Y'; ++c)
            if (!letters_.count(c)) {
                letter = c;
                break;
            }
        if (!letter) break;
        letters_[letter] = m;
        setDrive(letter, Drive{m.mountPoint, std::nullopt, false});
        setDriveKind(letter, m.removable ? DriveKind::Removable : DriveKind::Fixed);
    }
}

std::map<char, Mount> PosixHost::removableDrives() {
    refreshDrives();
    return letters_;
}

// ---- Devices: SCSI pass-through on SCSI generic

namespace {

bool processHasRawIo() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    return (data[CAP_SYS_RAWIO / 32].effective >> (CAP_SYS_RAWIO % 32)) & 1u;
}

}  // namespace

// What the devices share with their host, and keep when they outlive it.
struct PosixHost::DeviceAccess {
    explicit DeviceAccess(const Options& o)
        : openNode(o.openNode), ioctl(o.ioctl), notice(o.notice), rawIo(o.rawIo),
          sysScsiGeneric(o.sysScsiGeneric) {
        if (!openNode)
            openNode = [](const std::string& path, int flags) {
                return ::open(path.c_str(), flags);
            };
        if (!ioctl)
            ioctl = [](int fd, unsigned long request, void* arg) {
                return ::ioctl(fd, request, arg);
            };
        if (!notice)
            notice = [](const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); };
        if (!rawIo) rawIo = processHasRawIo;
    }

    // Every scan of the drives runs into the same node again; one word about it is enough.
    void tellAboutRights(const std::string& node, char letter) {
        std::lock_guard lock(mutex);
        if (told.insert(node).second) notice(rightsNotice(node, letter));
    }
    void tellNoGeneric(char letter) {
        std::lock_guard lock(mutex);
        if (told.insert(std::string("no sg ") + letter).second) notice(noGenericNotice(letter));
    }
    bool genericLoaded() const {
        std::error_code ec;
        return fs::exists(sysScsiGeneric, ec);
    }

    std::function<int(const std::string&, int)> openNode;
    std::function<int(int, unsigned long, void*)> ioctl;
    std::function<void(const std::string&)> notice;
    std::function<bool()> rawIo;
    std::string sysScsiGeneric;
    std::mutex mutex;
    std::set<std::string> told;
};

std::string PosixHost::rightsNotice(const std::string& node, char letter) {
    return "pellixlock: no rights to talk to " + node + ", the device of drive " +
           std::string(1, letter) +
           ":; to let PellixLock find a Pellix drive without root, install 70-pellixlock.rules "
           "in /usr/lib/udev/rules.d (the pellixlock package and cmake --install with prefix "
           "/usr do this), then unplug the drive and plug it in again.";
}

std::string PosixHost::noGenericNotice(char letter) {
    return "pellixlock: drive " + std::string(1, letter) +
           ": has no SCSI generic node (/dev/sg*), because the kernel's sg module is not "
           "loaded; PellixLock needs it to ask the drive who it is. Load it with \"sudo modprobe "
           "sg\" (70-pellixlock.rules in /usr/lib/udev/rules.d loads it when a Pellix drive is "
           "plugged in), then unplug the drive and plug it in again.";
}

namespace {

bool lackOfRights(int e) {
    return e == EACCES || e == EPERM;
}

win::DWORD deviceError(int e) {
    switch (e) {
        case ENOENT:
            return win::ERROR_FILE_NOT_FOUND;
        case EACCES:
        case EPERM:
            return win::ERROR_ACCESS_DENIED;
        case ENXIO:
        case ENODEV:
        case ENOMEDIUM:
            return win::ERROR_NOT_READY;
        case EBUSY:
            return win::ERROR_SHARING_VIOLATION;
        case ENOTTY:
            return win::ERROR_INVALID_FUNCTION;  // a node that takes no SCSI commands
        case EINVAL:
            return win::ERROR_INVALID_PARAMETER;
        case ENOMEM:
            return win::ERROR_NOT_ENOUGH_MEMORY;
        case ETIMEDOUT:
            return win::ERROR_SEM_TIMEOUT;
        default:
            return win::ERROR_IO_DEVICE;
    }
}

// The transport's verdict, which SG_IO reports beside a successful call. The SCSI status is the
// device's answer and is handed back for the caller to judge, as Windows does; a command that
// timed out or never reached the device is a failed call there, and so it is here.
constexpr unsigned short kHostTimeOut = 0x03;    // DID_TIME_OUT
constexpr unsigned short kDriverTimeOut = 0x06;  // DRIVER_TIMEOUT
constexpr unsigned short kDriverSense = 0x08;    // DRIVER_SENSE: sense data came with the status
constexpr unsigned short kDriverByteMask = 0x0F;

win::DWORD transportError(const sg_io_hdr_t& io) {
    if (io.host_status == kHostTimeOut) return win::ERROR_SEM_TIMEOUT;
    if (io.host_status != 0) return win::ERROR_IO_DEVICE;
    unsigned short driver = io.driver_status & kDriverByteMask;
    if (driver == kDriverTimeOut) return win::ERROR_SEM_TIMEOUT;
    if (driver != 0 && driver != kDriverSense) return win::ERROR_IO_DEVICE;
    return win::ERROR_SUCCESS;
}

// The commands the kernel lets any process send that may open the node, which the host sends on
// a node that carries no others: TEST UNIT READY, REQUEST SENSE, INQUIRY, READ CAPACITY(10).
bool harmless(win::BYTE opcode) {
    return opcode == 0x00 || opcode == 0x03 || opcode == 0x12 || opcode == 0x25;
}

class ScsiGenericDevice : public HostDevice {
  public:
    using Tell = std::function<void()>;
    // anyCommand: the node carries every command (an sg node opened for writing, or a process
    // with CAP_SYS_RAWIO); otherwise only the harmless ones are sent, and asking for another
    // tells the user what would let it through.
    ScsiGenericDevice(int fd, std::function<int(int, unsigned long, void*)> ioctl, Tell tell,
                      bool anyCommand)
        : fd_(fd), ioctl_(std::move(ioctl)), tell_(std::move(tell)), anyCommand_(anyCommand) {}
    ~ScsiGenericDevice() override { ::close(fd_); }
    ScsiGenericDevice(const ScsiGenericDevice&) = delete;
    ScsiGenericDevice& operator=(const ScsiGenericDevice&) = delete;

    win::DWORD control(win::DWORD code, const void* in, win::DWORD inSize, void* out,
                       win::DWORD outSize, win::DWORD& returned) override {
        returned = 0;
        if (code != win::IOCTL_SCSI_PASS_THROUGH) return win::ERROR_INVALID_FUNCTION;
        constexpr win::DWORD header = sizeof(win::SCSI_PASS_THROUGH);
        if (!in || !out || inSize < header || outSize < header) return win::ERROR_INVALID_PARAMETER;
        // Input and output are often one block: everything is taken from the input first.
        win::SCSI_PASS_THROUGH spt;
        std::memcpy(&spt, in, header);
        if (spt.Length != header || spt.CdbLength == 0 || spt.CdbLength > sizeof spt.Cdb ||
            spt.DataIn > win::SCSI_IOCTL_DATA_UNSPECIFIED)
            return win::ERROR_INVALID_PARAMETER;
        const bool toDevice = spt.DataIn == win::SCSI_IOCTL_DATA_OUT;
        const bool fromDevice = spt.DataIn == win::SCSI_IOCTL_DATA_IN;
        const win::DWORD length = toDevice || fromDevice ? spt.DataTransferLength : 0;
        // The kernel writes wherever it is told: the areas must lie inside the caller's blocks.
        std::uint64_t dataEnd = std::uint64_t{spt.DataBufferOffset} + length;
        if (length && (spt.DataBufferOffset < header || dataEnd > (toDevice ? inSize : outSize)))
            return win::ERROR_INVALID_PARAMETER;
        std::uint64_t senseEnd = std::uint64_t{spt.SenseInfoOffset} + spt.SenseInfoLength;
        if (spt.SenseInfoLength && (spt.SenseInfoOffset < header || senseEnd > outSize))
            return win::ERROR_INVALID_PARAMETER;
        // The kernel would refuse it here, and on the disk node its refusal would name the
        // wrong node: the vendor command goes only where it can be carried.
        if (!anyCommand_ && !harmless(spt.Cdb[0])) {
            if (tell_) tell_();
            return win::ERROR_ACCESS_DENIED;
        }

        std::vector<unsigned char> data(length);
        std::vector<unsigned char> sense(spt.SenseInfoLength);
        if (toDevice)
            std::memcpy(data.data(), static_cast<const unsigned char*>(in) + spt.DataBufferOffset,
                        length);
        sg_io_hdr_t io{};
        io.interface_id = 'S';
        io.dxfer_direction = toDevice     ? SG_DXFER_TO_DEV
                             : fromDevice ? SG_DXFER_FROM_DEV
                                          : SG_DXFER_NONE;
        io.cmd_len = spt.CdbLength;
        io.cmdp = spt.Cdb;
        io.mx_sb_len = spt.SenseInfoLength;
        io.sbp = sense.empty() ? nullptr : sense.data();
        io.dxfer_len = length;
        io.dxferp = data.empty() ? nullptr : data.data();
        io.timeout = static_cast<unsigned>(
            std::min<std::uint64_t>(std::uint64_t{spt.TimeOutValue} * 1000, UINT_MAX));
        if (ioctl_(fd_, SG_IO, &io) != 0) {
            int e = errno;
            // Opened read-only, the kernel refuses commands it does not know to be harmless.
            if (lackOfRights(e) && tell_) tell_();
            return deviceError(e);
        }
        if (win::DWORD e = transportError(io)) return e;

        auto* o = static_cast<unsigned char*>(out);
        std::size_t resid = std::clamp<long long>(io.resid, 0, length);
        std::size_t moved = length - resid;
        std::size_t sensed = std::min<std::size_t>(io.sb_len_wr, sense.size());
        if (fromDevice) std::memcpy(o + spt.DataBufferOffset, data.data(), moved);
        if (sensed) std::memcpy(o + spt.SenseInfoOffset, sense.data(), sensed);
        spt.ScsiStatus = io.status;
        spt.SenseInfoLength = static_cast<win::BYTE>(sensed);
        spt.DataTransferLength = static_cast<win::DWORD>(moved);
        std::memcpy(o, &spt, header);
        returned = fromDevice ? static_cast<win::DWORD>(spt.DataBufferOffset + moved) : header;
        return win::ERROR_SUCCESS;
    }

  private:
    int fd_;
    std::function<int(int, unsigned long, void*)> ioctl_;
    Tell tell_;
    bool anyCommand_;
};

std::string readLine(const fs::path& file) {
    std::string s = readFile(file.string());
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

}  // namespace

std::vector<std::string> PosixHost::deviceNodes(char letter) {
    return diskNodes(letter).nodes;
}

PosixHost::DiskNodes PosixHost::diskNodes(char letter) {
    auto drives = removableDrives();
    auto it = drives.find(letter);
    if (it == drives.end()) return {};
    std::string name = kernelName(it->second.device);
    fs::path sys(options_.sysBlock);
    std::error_code ec;
    std::string disk = name;
    // A partition's entry sits in its disk's folder.
    if (fs::exists(sys / name / "partition", ec)) {
        fs::path real = fs::canonical(sys / name, ec);
        if (!ec) disk = real.parent_path().filename().string();
    }
    // The kernel writes '/' in device names as '!' in its folder names (cciss!c0d0).
    auto node = [&](std::string kernel) {
        std::replace(kernel.begin(), kernel.end(), '!', '/');
        return (fs::path(options_.devFolder) / kernel).string();
    };
    std::vector<std::string> nodes;
    std::vector<std::string> generic;
    for (auto& e : fs::directory_iterator(sys / disk / "device" / "scsi_generic", ec))
        generic.push_back(e.path().filename().string());
    std::sort(generic.begin(), generic.end());
    if (!generic.empty()) nodes.push_back(node(generic.front()));
    nodes.push_back(node(disk));
    if (disk != name) nodes.push_back(node(name));
    return {disk, nodes, !generic.empty()};
}

std::pair<std::string, std::string> PosixHost::usbIds(const std::string& disk) const {
    std::error_code ec;
    fs::path p = fs::canonical(fs::path(options_.sysBlock) / disk / "device", ec);
    if (ec) return {};
    // The USB device is an ancestor of the disk; its ids are what the udev rule looks at.
    for (; !p.empty() && p != p.root_path(); p = p.parent_path()) {
        if (!fs::exists(p / "idVendor", ec)) continue;
        return {readLine(p / "idVendor"), readLine(p / "idProduct")};
    }
    return {};
}

bool PosixHost::mayBePellix(const std::string& disk) const {
    auto [vendor, product] = usbIds(disk);
    return vendor.empty() || (vendor == "0d7a" && product == "8888");
}

std::unique_ptr<HostDevice> PosixHost::openDevice(std::string_view name, win::DWORD access,
                                                  win::DWORD, win::DWORD, win::DWORD& error) {
    error = win::ERROR_FILE_NOT_FOUND;
    if (name.size() != 2 || name[1] != ':' || !std::isalpha(static_cast<unsigned char>(name[0])))
        return nullptr;
    char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    DiskNodes found = diskNodes(letter);
    if (found.nodes.empty()) return nullptr;
    // The drive is asked both for its identity and, with a vendor command, for its information
    // block. Only the sg node opened for writing carries the latter for every user; any node
    // does for a process with CAP_SYS_RAWIO. A node the user may only read, or the disk itself,
    // still answers the identity, so they are the next choices.
    std::vector<int> modes = {O_RDONLY};
    if (access & win::GENERIC_WRITE) modes.insert(modes.begin(), O_RDWR);
    const bool rawIo = access_->rawIo();
    const bool pellix = mayBePellix(found.disk);
    // What the user is told when the vendor command cannot reach this drive: the node that
    // would carry it and what gives access to it, or that there is no such node at all.
    const std::string generic = found.generic ? found.nodes.front() : std::string();
    auto tellWhy = [shared = access_, generic, letter](const std::string& refused) {
        if (!generic.empty())
            shared->tellAboutRights(generic, letter);
        else if (!shared->genericLoaded())
            shared->tellNoGeneric(letter);
        else if (!refused.empty())
            shared->tellAboutRights(refused, letter);
    };
    std::string refused;
    int firstError = 0;
    for (std::size_t i = 0; i < found.nodes.size(); ++i) {
        const std::string& node = found.nodes[i];
        for (int mode : modes) {
            int fd = access_->openNode(node, mode | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                const bool anyCommand = rawIo || (i == 0 && found.generic && mode == O_RDWR);
                ScsiGenericDevice::Tell tell;
                if (pellix) tell = [tellWhy, node] { tellWhy(node); };
                error = win::ERROR_SUCCESS;
                return std::make_unique<ScsiGenericDevice>(fd, access_->ioctl, std::move(tell),
                                                           anyCommand);
            }
            int e = errno;
            if (!firstError) firstError = e;
            if (lackOfRights(e) && refused.empty()) refused = node;
            // Only the lack of rights to write is worth a second try with fewer.
            if (!lackOfRights(e) && e != EROFS) break;
        }
    }
    if (!refused.empty()) {
        if (pellix) tellWhy(refused);
        error = win::ERROR_ACCESS_DENIED;
    } else {
        error = deviceError(firstError);
    }
    return nullptr;
}

std::unique_ptr<Host> makeSystemHost() { return std::make_unique<PosixHost>(); }

}  // namespace pellix
