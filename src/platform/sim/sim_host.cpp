// SPDX-License-Identifier: GPL-3.0-or-later
#include "src/platform/sim/sim_host.h"

#include <utility>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "src/platform/codepage.h"

namespace pellix {

namespace {

// Folds byte by byte through unsigned char, because std::tolower is undefined for the negative
// values a signed char gives bytes above 0x7F.
std::string lowerCase(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

win::HKEY rootByName(const std::string& name) {
    std::string n = lowerCase(name);
    if (n == "hkey_local_machine" || n == "hklm") return win::HKEY_LOCAL_MACHINE;
    if (n == "hkey_current_user" || n == "hkcu") return win::HKEY_CURRENT_USER;
    if (n == "hkey_classes_root" || n == "hkcr") return win::HKEY_CLASSES_ROOT;
    if (n == "hkey_users" || n == "hku") return win::HKEY_USERS;
    throw std::runtime_error("unknown registry root \"" + name + "\"");
}

using Json = nlohmann::json;

// Members a description may not misspell: an unknown one is an error, not a silent default.
void onlyMembers(const Json& j, std::initializer_list<const char*> known, const std::string& what) {
    // Checked before the loop because items() also walks arrays and scalars: without it an empty
    // array would pass as an object with no members.
    if (!j.is_object()) throw std::runtime_error(what + " must be a JSON object");
    for (auto& [name, value] : j.items()) {
        (void)value;
        bool ok = false;
        // name is a std::string, so == compares the characters and not the pointers; case counts,
        // and "Fails" is unknown where "fails" is known.
        for (const char* k : known) ok = ok || name == k;
        if (!ok) throw std::runtime_error(what + " has an unknown member \"" + name + "\"");
    }
}

// A number, or a text in decimal or 0x hexadecimal; within 0..max.
std::uint32_t number(const Json& j, std::uint32_t max, const std::string& what) {
    std::uint64_t v = 0;
    // JSON integers without a sign are stored as unsigned. A negative number or one with a
    // fraction is neither that nor a string and ends in the "must be a number" error.
    if (j.is_number_unsigned()) {
        v = j.get<std::uint64_t>();
    } else if (j.is_string()) {
        const std::string t = j.get<std::string>();
        std::size_t used = 0;
        try {
            // Base 0 lets the prefix choose the radix: "0x1F" and "31" both give 31. A text too
            // large for 64 bits throws and is reported like one without digits.
            v = std::stoull(t, &used, 0);
        } catch (const std::exception&) {
            used = 0;
        }
        // used is how many characters stoull consumed, so "12ab" (2 of 4) is refused instead of
        // passing as 12; 0 marks the caught exception.
        if (used == 0 || used != t.size())
            throw std::runtime_error(what + " \"" + t + "\" is not a number");
    } else {
        throw std::runtime_error(what + " must be a number");
    }
    // Compared in 64 bits before narrowing: 0x100000000 cut to 32 bits first would be 0 and pass
    // any limit.
    if (v > max) throw std::runtime_error(what + " is out of range");
    return static_cast<std::uint32_t>(v);
}

// what grows on the way down, so that a bad value names its place, as in "drive E device inquiry
// delayMs is out of range". Members left out keep the defaults of CommandFaults.
sim::CommandFaults parseFaults(const Json& j, const std::string& what) {
    onlyMembers(j, {"fails", "accessDenied", "noData", "delayMs", "aspiStatus"}, what);
    sim::CommandFaults f;
    f.fails = j.value("fails", false);
    f.accessDenied = j.value("accessDenied", false);
    f.noData = j.value("noData", false);
    // operator[] on a const Json needs the member to exist, hence the contains test before it here
    // and in the other parsers.
    if (j.contains("delayMs")) f.delayMs = number(j["delayMs"], 0xFFFFFFFFu, what + " delayMs");
    if (j.contains("aspiStatus"))
        f.aspiStatus =
            static_cast<std::uint8_t>(number(j["aspiStatus"], 255, what + " aspiStatus"));
    return f;
}

// Starts from the complete configuration that kind selects and lets each member present replace
// one field. removableMedium is not a known member, so a description can set it only through kind.
sim::DeviceConfig parseDevice(const Json& j, const std::string& what) {
    onlyMembers(j,
                {"kind", "vendor", "product", "revision", "answersVendorCommand", "usbVendorId",
                 "usbProductId", "serial", "version", "refuseOpens", "refusal", "inquiry",
                 "vendorCommand", "letter", "enumKey"},
                what);
    std::string kind = j.value("kind", std::string("pellix"));
    sim::DeviceConfig d;
    // Has to come before the other members are read, since it replaces the whole of d and would
    // undo them.
    if (kind == "disk")
        d = sim::DeviceConfig::plainDisk();
    else if (kind != "pellix")
        throw std::runtime_error(what + " kind must be \"pellix\" or \"disk\"");
    // Giving the current field as the default keeps the value from kind when the member is absent.
    // A member of the wrong type throws a JSON exception, which fromJson turns into a
    // runtime_error.
    d.vendor = j.value("vendor", d.vendor);
    d.product = j.value("product", d.product);
    d.revision = j.value("revision", d.revision);
    d.answersVendorCommand = j.value("answersVendorCommand", d.answersVendorCommand);
    if (j.contains("usbVendorId"))
        d.usbVendorId =
            static_cast<std::uint16_t>(number(j["usbVendorId"], 0xFFFF, what + " usbVendorId"));
    if (j.contains("usbProductId"))
        d.usbProductId =
            static_cast<std::uint16_t>(number(j["usbProductId"], 0xFFFF, what + " usbProductId"));
    d.serial = j.value("serial", d.serial);
    // Counts bytes of the UTF-8 text JSON holds, so a character outside ASCII takes two or more of
    // the 12, and an escaped NUL takes one.
    if (d.serial.size() > 12) throw std::runtime_error(what + " serial is longer than 12 bytes");
    if (j.contains("version")) {
        try {
            d.version = sim::parseDeviceVersion(j["version"].get<std::string>());
        } catch (const std::invalid_argument& e) {
            // Adds the place to the message and changes the type to runtime_error, as the other
            // mistakes in a description have; fromJson itself catches only JSON exceptions.
            throw std::runtime_error(what + ": " + e.what());
        }
    }
    if (j.contains("refuseOpens"))
        d.refuseOpens = static_cast<int>(number(j["refuseOpens"], 1000000, what + " refuseOpens"));
    if (j.contains("refusal")) {
        // Anything but a string becomes "", which matches neither word, so a number here gets the
        // same message as a misspelt word.
        std::string r = j["refusal"].is_string() ? j["refusal"].get<std::string>() : "";
        if (r == "sharingViolation")
            d.refusal = win::ERROR_SHARING_VIOLATION;
        else if (r == "accessDenied")
            d.refusal = win::ERROR_ACCESS_DENIED;
        else
            throw std::runtime_error(what +
                                     " refusal must be \"sharingViolation\" or \"accessDenied\"");
    }
    if (j.contains("inquiry")) d.inquiry = parseFaults(j["inquiry"], what + " inquiry");
    if (j.contains("vendorCommand"))
        d.vendorCommand = parseFaults(j["vendorCommand"], what + " vendorCommand");
    // null means the same as leaving the member out: the enumeration key is made, but without a
    // value for the letter.
    if (j.contains("letter") && !j["letter"].is_null()) d.letter = j["letter"].get<std::string>();
    d.enumKey = j.value("enumKey", d.enumKey);
    return d;
}

DriveKind driveKindByName(const Json& j, const std::string& what) {
    static const std::pair<const char*, DriveKind> kinds[] = {
        {"removable", DriveKind::Removable}, {"fixed", DriveKind::Fixed},
        {"cdrom", DriveKind::CdRom},         {"network", DriveKind::Network},
        {"ramdisk", DriveKind::RamDisk}};
    // Without a match, or with something other than a string, control falls through to the throw
    // below. Names must match exactly, in lower case.
    if (j.is_string())
        for (auto& [name, kind] : kinds)
            if (j.get<std::string>() == name) return kind;
    throw std::runtime_error(
        what + " must be \"removable\", \"fixed\", \"cdrom\", \"network\" or \"ramdisk\"");
}

sim::PortDriverConfig parsePortDriver(const Json& j) {
    onlyMembers(j, {"drive", "refuseOpens"}, "portDriver");
    sim::PortDriverConfig p;
    // Three cases: no "drive" member keeps the default Pellix drive of PortDriverConfig, null
    // leaves the driver with nothing plugged in, and an object describes the drive.
    if (j.contains("drive"))
        p.drive = j["drive"].is_null() ? std::nullopt
                                       : std::optional(parseDevice(j["drive"], "portDriver drive"));
    if (j.contains("refuseOpens"))
        p.refuseOpens =
            static_cast<int>(number(j["refuseOpens"], 1000000, "portDriver refuseOpens"));
    return p;
}

sim::AspiConfig parseAspi(const Json& j) {
    onlyMembers(
        j, {"adapters", "hostAdapterStatus", "supportStatus", "missingEntryPoints", "ignoresAbort"},
        "aspi");
    sim::AspiConfig a;
    const auto adapters = j.value("adapters", Json::array());
    if (!adapters.is_array()) throw std::runtime_error("aspi adapters must be a list");
    // Adapters are numbered by their place in the list, and ASPI reports their count in a single
    // byte.
    if (adapters.size() > 255) throw std::runtime_error("aspi has more than 255 adapters");
    for (std::size_t i = 0; i < adapters.size(); ++i) {
        std::string what = "aspi adapter " + std::to_string(i);
        onlyMembers(adapters[i], {"targets"}, what);
        sim::AspiAdapterConfig adapter;
        const auto targets = adapters[i].value("targets", Json::object());
        // Listing the ids as text means the std::stoi below can neither fail nor leave 0..15. It
        // also refuses "01", which would otherwise name the same target as "1".
        onlyMembers(
            targets,
            {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14", "15"},
            what + " targets");
        for (auto& [id, device] : targets.items())
            adapter.targets[std::stoi(id)] = parseDevice(device, what + " target " + id);
        a.adapters.push_back(std::move(adapter));
    }
    // Left empty when absent, which differs from giving a status: the ASPI layer then answers with
    // its normal one.
    if (j.contains("hostAdapterStatus"))
        a.hostAdapterStatus = static_cast<std::uint8_t>(
            number(j["hostAdapterStatus"], 255, "aspi hostAdapterStatus"));
    if (j.contains("supportStatus"))
        a.supportStatus =
            static_cast<std::uint8_t>(number(j["supportStatus"], 255, "aspi supportStatus"));
    a.missingEntryPoints =
        j.value("missingEntryPoints", Json::array()).get<std::vector<std::string>>();
    a.ignoresAbort = j.value("ignoresAbort", false);
    return a;
}

}  // namespace

// Stands between the program and a real file to apply the faults and keep the records of its
// SimHost, which it holds by reference and which must therefore outlive it. Failing reads and
// write recording are settled when the file is opened, so later calls to cannotRead, recordWrites
// or clearFaults leave an open file as it was. Write limits and sync failures are looked up on
// each call and do reach open files.
class SimFile : public HostFile {
public:
    SimFile(std::unique_ptr<HostFile> inner, SimHost& owner, char drive, bool readFails,
            std::string logPath, std::string path)
        : inner_(std::move(inner)),
          owner_(owner),
          drive_(drive),
          readFails_(readFails),
          logPath_(std::move(logPath)),
          path_(std::move(path)) {}
    std::int64_t read(void* data, std::size_t size) override {
        if (readFails_) {
            errno = EIO;
            return -1;
        }
        std::int64_t n = inner_->read(data, size);
        // Time is charged for the bytes really read; end of file and errors move the clock by
        // nothing.
        if (n > 0) owner_.transferred(drive_, static_cast<std::size_t>(n));
        return n;
    }
    std::int64_t write(const void* data, std::size_t size) override {
        // Counted before a byte lands, so a process set to end at this change dies with the write
        // undone. An empty write is no change.
        if (size > 0) owner_.change();
        // Records the size the program asked for, not what the limit lets through, so a write that
        // then fails with ENOSPC is in the log too.
        if (!logPath_.empty()) owner_.logWrite(logPath_, size);
        // A write that crosses the drive's limit lands in part, as on a disk that just filled up;
        // the next one fails.
        std::size_t allowed = size;
        // With 300 bytes of room, a write of 1000 gets allowed = 300 and returns at most 300; the
        // next finds allowed = 0 and fails with ENOSPC.
        owner_.consumeWrite(drive_, size, allowed);
        if (allowed == 0 && size > 0) {
            errno = ENOSPC;
            return -1;
        }
        std::int64_t n = inner_->write(data, allowed);
        if (n > 0) owner_.transferred(drive_, static_cast<std::size_t>(n));
        return n;
    }
    std::int64_t seek(std::int64_t offset, int whence) override { return inner_->seek(offset, whence); }
    int sync() override {
        // Logged before the refusal is checked, so a sync that fails still appears among the
        // steps, unlike moves and deletions, which are logged on success.
        owner_.logStep("sync " + path_);
        if (owner_.syncRefused(path_)) {
            errno = EIO;
            return -1;
        }
        return inner_->sync();
    }
    void startWriteback(std::int64_t offset, std::int64_t length) override {
        inner_->startWriteback(offset, length);
    }

private:
    std::unique_ptr<HostFile> inner_;
    SimHost& owner_;
    char drive_;
    bool readFails_;
    std::string logPath_;  // the canonical path when its writes are recorded
    std::string path_;     // canonical
};

// Packs the version with the major number in the low byte and the minor in the next, as GetVersion
// does: "4.10" gives 4 | 10 << 8 = 0x0A04.
win::DWORD parseWindowsVersion(std::string_view text) {
    auto dot = text.find('.');
    if (dot == std::string_view::npos) throw std::runtime_error("Windows version must be major.minor");
    unsigned major = 0, minor = 0;
    try {
        major = static_cast<unsigned>(std::stoul(std::string(text.substr(0, dot))));
        minor = static_cast<unsigned>(std::stoul(std::string(text.substr(dot + 1))));
    } catch (const std::exception&) {
        throw std::runtime_error("Windows version \"" + std::string(text) + "\" is not major.minor");
    }
    // Both parts must fit a byte, or the major number would spill into the bits of the minor one.
    if (major > 255 || minor > 255) throw std::runtime_error("Windows version out of range");
    return major | (minor << 8);
}

// Gives the spelling under which the fault tables, the write log and the steps know a path:
// "C:\Temp\A.TXT" becomes "C:\temp\a.txt". Each lookup must go through it, or a fault set under
// one spelling would miss the same file opened under another.
std::string SimHost::canonical(std::string_view p) {
    std::string out;
    char d = driveOf(p);
    if (d) {
        out += d;
        out += ':';
    }
    for (auto& part : pathComponents(p, ansiCodePage())) out += "\\" + lowerCase(part);
    return out;
}

void SimHost::failWritesAfter(char drive, std::uint64_t bytes) {
    std::lock_guard lock(faultMutex_);
    // The limit is kept as a total since the host was made, not as a remainder: with 1000 bytes
    // already written, 500 more gives a limit of 1500. Zero makes the next non-empty write fail.
    writeLimit_[static_cast<char>(std::toupper(static_cast<unsigned char>(drive)))] =
        bytesWrittenLocked(drive) + bytes;
}

std::uint64_t SimHost::bytesWritten(char drive) {
    std::lock_guard lock(faultMutex_);
    return bytesWrittenLocked(drive);
}

// The caller must hold faultMutex_. Uses find so that asking about a drive adds no entry for it.
std::uint64_t SimHost::bytesWrittenLocked(char drive) {
    auto it = written_.find(static_cast<char>(std::toupper(static_cast<unsigned char>(drive))));
    return it == written_.end() ? 0 : it->second;
}

// Affects opens from now on; a file already open stays usable.
void SimHost::cannotOpen(std::string_view path) {
    std::lock_guard lock(faultMutex_);
    cannotOpen_.insert(canonical(path));
}

// The file still opens; its reads then fail with EIO. Only files opened after this call are
// affected.
void SimHost::cannotRead(std::string_view path) {
    std::lock_guard lock(faultMutex_);
    cannotRead_.insert(canonical(path));
}

// move checks both of its paths against this set, so the path may be the source or the target.
void SimHost::renameFails(std::string_view path) {
    std::lock_guard lock(faultMutex_);
    renameFails_.insert(canonical(path));
}

// Holds for files and folders alike, since SimFile::sync and syncFolder ask the same set.
void SimHost::syncFails(std::string_view path) {
    std::lock_guard lock(faultMutex_);
    syncFails_.insert(canonical(path));
}

bool SimHost::syncRefused(const std::string& canonicalPath) {
    std::lock_guard lock(faultMutex_);
    return syncFails_.count(canonicalPath) != 0;
}

// Starts a fresh list. Until this is called logStep drops what it is given.
void SimHost::recordSteps() {
    std::lock_guard lock(faultMutex_);
    recordingSteps_ = true;
    steps_.clear();
}

std::vector<std::string> SimHost::steps() {
    std::lock_guard lock(faultMutex_);
    return steps_;
}

void SimHost::logStep(std::string step) {
    std::lock_guard lock(faultMutex_);
    if (recordingSteps_) steps_.push_back(std::move(step));
}

// Returns the error code itself, where SimFile::sync returns -1 and sets errno.
int SimHost::syncFolder(std::string_view folder) {
    std::string name = canonical(folder);
    logStep("sync folder " + name);
    if (syncRefused(name)) return EIO;
    return FolderHost::syncFolder(folder);
}

void SimHost::endProcessAtChange(std::uint64_t n, int exitCode) {
    std::lock_guard lock(faultMutex_);
    // n counts from now: after 7 changes, n = 3 sets the end at change 10. Zero disarms it,
    // because change() counts up before comparing and so does not meet 0.
    endAtChange_ = n ? changes_ + n : 0;
    endExitCode_ = exitCode;
}

void SimHost::keyContainerMadeMeanwhile() {
    std::lock_guard lock(faultMutex_);
    keyContainerMadeMeanwhile_ = true;
}

// Plays another program making the key container just after this one looked: the caller is told
// there is none, and by the time it acts there is one.
bool SimHost::defaultKeyContainerExists() {
    bool exists = FolderHost::defaultKeyContainerExists();
    bool makeIt = false;
    {
        std::lock_guard lock(faultMutex_);
        // exchange disarms the fault, so it happens once. It is evaluated only when no container
        // exists; otherwise the fault stays armed for a later call.
        makeIt = !exists && std::exchange(keyContainerMadeMeanwhile_, false);
    }
    if (makeIt) FolderHost::makeDefaultKeyContainer();
    // The answer from before the container was made; asking again here would hide the race.
    return exists;
}

// Removes the faults but keeps the history: the written totals, the change count, the write log
// and the steps, as well as the transfer speeds.
void SimHost::clearFaults() {
    std::lock_guard lock(faultMutex_);
    keyContainerMadeMeanwhile_ = false;
    writeLimit_.clear();
    cannotOpen_.clear();
    cannotRead_.clear();
    renameFails_.clear();
    syncFails_.clear();
    endAtChange_ = 0;
}

std::uint64_t SimHost::changes() {
    std::lock_guard lock(faultMutex_);
    return changes_;
}

// Called before a change is carried out, so ending at change n leaves n - 1 attempted and the n-th
// not begun. It takes faultMutex_ itself and must not be called with it held.
void SimHost::change() {
    std::lock_guard lock(faultMutex_);
    if (++changes_ != endAtChange_) return;
    // A negative exit code stands for a signal: -9 raises signal 9.
    if (endExitCode_ < 0) std::raise(-endExitCode_);
    // Reached after raise only if the signal did not end the process, which then exits with 1.
    // _Exit runs no destructors or atexit handlers and need not flush buffers, much as in a sudden
    // death.
    std::_Exit(endExitCode_ < 0 ? 1 : endExitCode_);
}

void SimHost::recordWrites(std::string_view path) {
    std::lock_guard lock(faultMutex_);
    // The lookup creates an empty entry, and that entry is what switches recording on: wrapFile
    // tests for it. Call this before the file is opened; earlier records are kept.
    writeLog_[canonical(path)];
}

std::vector<std::size_t> SimHost::writesTo(std::string_view path) {
    std::lock_guard lock(faultMutex_);
    auto it = writeLog_.find(canonical(path));
    // An empty list can mean that nothing was written or that the path was not being recorded.
    return it == writeLog_.end() ? std::vector<std::size_t>{} : it->second;
}

void SimHost::logWrite(const std::string& canonicalPath, std::size_t size) {
    std::lock_guard lock(faultMutex_);
    writeLog_[canonicalPath].push_back(size);
}

// A move between drives is in effect a copy and needs room on the target. This only checks the
// room; move adds the bytes once it has succeeded.
int SimHost::chargeMove(std::string_view from, std::string_view to) {
    char source = driveOf(from), target = driveOf(to);
    if (!source || !target || source == target) return 0;
    auto moved = info(from);
    // A missing source is let through so that the real move reports its own error; folders are not
    // measured.
    if (!moved || moved->directory) return 0;
    std::lock_guard lock(faultMutex_);
    auto limit = writeLimit_.find(target);
    if (limit == writeLimit_.end()) return 0;
    std::uint64_t done = bytesWrittenLocked(target);
    // Guards the unsigned subtraction, which would wrap to a huge room if done were past the
    // limit. With a limit of 1500 and 1200 written, a file of 300 bytes passes and one of 301 gets
    // ENOSPC whole, with no partial result.
    std::uint64_t room = limit->second > done ? limit->second - done : 0;
    return moved->size > room ? ENOSPC : 0;
}

// Finds the room and takes it under one lock, so two threads writing to a drive cannot both claim
// the same bytes. The letter is used as it comes, while failWritesAfter and bytesWritten convert
// theirs, so callers must pass it in upper case.
bool SimHost::consumeWrite(char drive, std::size_t want, std::size_t& allowed) {
    std::lock_guard lock(faultMutex_);
    std::uint64_t& done = written_[drive];
    auto limit = writeLimit_.find(drive);
    allowed = want;
    if (limit != writeLimit_.end()) {
        std::uint64_t room = limit->second > done ? limit->second - done : 0;
        if (room < want) allowed = static_cast<std::size_t>(room);
    }
    done += allowed;
    return allowed == want;
}

std::unique_ptr<HostFile> SimHost::open(std::string_view path, unsigned flags, int& error) {
    // Creating, truncating or opening for writing counts as a change even if the open is then
    // refused. It precedes the lock below because change() takes the same mutex.
    if (flags & (kWrite | kCreate | kTruncate)) change();
    {
        std::lock_guard lock(faultMutex_);
        if (cannotOpen_.count(canonical(path))) {
            error = EACCES;
            return nullptr;
        }
    }
    return FolderHost::open(path, flags, error);
}

int SimHost::rename(std::string_view from, std::string_view to) { return move(from, to, false); }

int SimHost::replace(std::string_view from, std::string_view to) { return move(from, to, true); }

// Common path of rename and replace. The checks run in a fixed order: the change is counted, then
// refused names give EACCES, then lack of room gives ENOSPC, and only then are files touched.
int SimHost::move(std::string_view from, std::string_view to, bool replacing) {
    change();
    {
        std::lock_guard lock(faultMutex_);
        if (renameFails_.count(canonical(from)) || renameFails_.count(canonical(to))) return EACCES;
    }
    std::optional<FileInfo> moved;
    if (driveOf(from) != driveOf(to)) {
        if (int e = chargeMove(from, to)) return e;
        // The size must be read now, since after the move the source is gone. Within one drive
        // moved stays empty and no bytes are charged.
        moved = info(from);
    }
    int e = replacing ? FolderHost::replace(from, to) : FolderHost::rename(from, to);
    if (e == 0)
        logStep((replacing ? "replace " : "move ") + canonical(from) + " -> " + canonical(to));
    if (e == 0 && moved && !moved->directory) {
        std::lock_guard lock(faultMutex_);
        // Charged to the target drive only after success, so bytesWritten and the write limit
        // treat the moved file like written data.
        written_[driveOf(to)] += moved->size;
    }
    return e;
}

int SimHost::remove(std::string_view path) {
    change();
    int e = FolderHost::remove(path);
    if (e == 0) logStep("delete " + canonical(path));
    return e;
}

int SimHost::makeDirectory(std::string_view path) {
    // Making and removing directories counts towards endProcessAtChange but leaves no entry in the
    // steps.
    change();
    return FolderHost::makeDirectory(path);
}

int SimHost::removeDirectory(std::string_view path) {
    change();
    return FolderHost::removeDirectory(path);
}

std::unique_ptr<HostFile> SimHost::wrapFile(std::unique_ptr<HostFile> file, std::string_view path,
                                            char drive) {
    bool readFails;
    std::string logPath;
    std::string name = canonical(path);
    {
        std::lock_guard lock(faultMutex_);
        readFails = cannotRead_.count(name) != 0;
        // An empty logPath tells SimFile not to record; otherwise it holds the key of the log
        // entry.
        if (writeLog_.count(name)) logPath = name;
    }
    return std::make_unique<SimFile>(std::move(file), *this, drive, readFails, std::move(logPath),
                                     std::move(name));
}

// Builds a host from a JSON description; relative folders in it are taken from base. JSON errors
// are rethrown as runtime_error, and errors the parsers raise themselves pass through unchanged.
std::unique_ptr<SimHost> SimHost::fromJson(const std::string& text,
                                           const std::filesystem::path& base) {
    nlohmann::json j;
    try {
        j = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
        throw std::runtime_error(std::string("the PC description is not valid JSON: ") + e.what());
    }
    if (!j.is_object()) throw std::runtime_error("the PC description must be a JSON object");
    auto h = std::make_unique<SimHost>();
    // Named mutexes live beside the description, so that every program started on this PC sees
    // the others'.
    h->setMutexFolder(std::filesystem::absolute(base).string());
    try {
        if (j.contains("windows")) h->setVersion(parseWindowsVersion(j["windows"].get<std::string>()));
        if (j.contains("ansiCodePage")) {
            // 1251 or "cp1251"; the PC's strings, file names included, are held in it.
            const auto& v = j["ansiCodePage"];
            std::string named = v.is_number() ? std::to_string(v.get<unsigned>()) : v.get<std::string>();
            auto cp = codepage::parse(named);
            if (!cp)
                throw std::runtime_error("ansiCodePage \"" + named +
                                         "\" is not a code page that can be used");
            h->setAnsiCodePage(*cp);
        }
        // value() returns a copy: keep it alive while its items are walked.
        const auto drives = j.value("drives", nlohmann::json::object());
        for (auto& [letter, d] : drives.items()) {
            // The length is tested first, so letter[0] is read only when it is the one character.
            if (letter.size() != 1 || !std::isalpha(static_cast<unsigned char>(letter[0])))
                throw std::runtime_error("drive \"" + letter + "\" is not a single letter");
            char L = static_cast<char>(std::toupper(static_cast<unsigned char>(letter[0])));
            Drive drive;
            if (d.contains("folder") && !d["folder"].is_null()) {
                std::filesystem::path folder = d["folder"].get<std::string>();
                if (folder.is_relative()) folder = base / folder;
                // Created if missing, so a description can name folders that do not exist yet.
                std::filesystem::create_directories(folder);
                drive.folder = std::filesystem::weakly_canonical(folder).string();
            }
            if (d.contains("freeSpace")) drive.freeBytes = d["freeSpace"].get<std::uint64_t>();
            drive.unmeasurable = d.value("unmeasurable", false);
            h->setDrive(L, drive);
            if (d.contains("type"))
                h->setDriveKind(L, driveKindByName(d["type"], std::string("drive ") + L + " type"));
            // Leaving "device" out keeps the plain disk that answers for letters not set, while
            // null takes the device away so that opening the drive letter as a device fails.
            if (d.contains("device")) {
                if (d["device"].is_null())
                    h->devices().setDriveDevice(L, std::nullopt);
                else
                    h->devices().setDriveDevice(
                        L, parseDevice(d["device"], std::string("drive ") + L + " device"));
            }
            // On a host just made nothing has been written yet, so the figure is the whole amount
            // the drive will take.
            if (d.contains("failWritesAfter"))
                h->failWritesAfter(L, d["failWritesAfter"].get<std::uint64_t>());
        }
        const auto registry = j.value("registry", nlohmann::json::object());
        for (auto& [key, values] : registry.items()) {
            // Splits at the first backslash: "HKLM\Software\X" gives the root HKLM and the subkey
            // "Software\X". Without a backslash the whole key is the root and sub is empty.
            auto cut = key.find('\\');
            win::HKEY root = rootByName(key.substr(0, cut));
            std::string sub = cut == std::string::npos ? std::string() : key.substr(cut + 1);
            // Added on its own so that a key listed without values exists as well.
            h->addRegistryKey(root, sub);
            for (auto& [name, data] : values.items())
                h->setRegistryString(root, sub, name, data.get<std::string>());
        }
        if (j.contains("portDriver")) h->attachPortDriver(parsePortDriver(j["portDriver"]));
        if (j.contains("aspi")) h->attachAspi(parseAspi(j["aspi"]));
        const auto faults = j.value("faults", nlohmann::json::object());
        auto paths = [&](const char* name) {
            return faults.value(name, nlohmann::json::array()).get<std::vector<std::string>>();
        };
        // The fault lists must follow the code page setting above, because canonical splits paths
        // by the host's code page.
        for (auto& p : paths("cannotOpen")) h->cannotOpen(p);
        for (auto& p : paths("cannotRead")) h->cannotRead(p);
        for (auto& p : paths("renameFails")) h->renameFails(p);
        for (auto& p : paths("syncFails")) h->syncFails(p);
    } catch (const nlohmann::json::exception& e) {
        throw std::runtime_error(std::string("the PC description has a wrong value: ") + e.what());
    }
    // Someone tries the program on it: long work shows as it would on a real PC.
    h->clockFollowsRealTime(true);
    return h;
}

// Follows the two switches of DeviceConfig: without enumKey nothing is added, and without letter
// the key stands empty, as for a drive Windows knows but has given no letter.
void SimHost::addEnumerationKey(const std::string& key, const sim::DeviceConfig& device) {
    if (!device.enumKey) return;
    addRegistryKey(win::HKEY_LOCAL_MACHINE, key);
    if (device.letter)
        setRegistryString(win::HKEY_LOCAL_MACHINE, key, sim::kDriveLetterValue, *device.letter);
}

std::shared_ptr<sim::PortDriver> SimHost::attachPortDriver(sim::PortDriverConfig config) {
    // Must read the configuration before it is moved into devices_ below. Without a drive there is
    // no key.
    if (config.drive) addEnumerationKey(sim::portDriverEnumKey(*config.drive), *config.drive);
    return devices_.setPortDriver(std::move(config));
}

std::shared_ptr<sim::SimAspi> SimHost::attachAspi(sim::AspiConfig config) {
    for (auto& adapter : config.adapters)
        for (auto& [target, device] : adapter.targets) {
            (void)target;
            addEnumerationKey(sim::aspiEnumKey(device), device);
        }
    return devices_.setAspi(std::move(config));
}

DriveKind SimHost::defaultDriveKind(char letter) {
    auto device = devices_.driveDevice(letter);
    // A letter without device counts as fixed; device is tested first because it may be null.
    return device && device->config().removableMedium ? DriveKind::Removable : DriveKind::Fixed;
}

std::unique_ptr<HostDevice> SimHost::openDevice(std::string_view name, win::DWORD access,
                                                win::DWORD share, win::DWORD, win::DWORD& error) {
    // Only a name of exactly the form "E:" can refer to the drive table. For others, such as a
    // port driver's name, driveExists is false, and the size test keeps name[1] in range.
    bool driveExists = name.size() == 2 && name[1] == ':' && drive(name[0]).has_value();
    return devices_.open(name, access, share, driveExists, error);
}

std::shared_ptr<HostLibrary> SimHost::loadLibrary(std::string_view name, win::DWORD& error) {
    return devices_.load(name, error);
}

void SimHost::sleep(win::DWORD ms) { devices_.elapse(ms); }

// Adds real time since the host was made to the simulated clock without moving that clock: a Sleep
// of 60000 after 250 real milliseconds reads 60250. Device delays therefore still fall due only
// through elapse.
std::uint64_t SimHost::tickCount() {
    std::uint64_t now = devices_.clock().now();
    if (realTime_)
        now += static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::steady_clock::now() - made_)
                                              .count());
    return now;
}

void SimHost::clockFollowsRealTime(bool on) { realTime_ = on; }

void SimHost::transfersTake(char drive, std::uint32_t msPerMiB) {
    std::lock_guard lock(faultMutex_);
    drive = static_cast<char>(std::toupper(static_cast<unsigned char>(drive)));
    transferMsPerMiB_[drive] = msPerMiB;
    // Drops the fraction saved at the old speed. A speed of 0 makes transfers take no time again.
    transferRemainder_[drive] = 0;
}

// Charges time for bytes moved and carries the fraction of a millisecond over. At 1000 ms per MiB,
// 4096 bytes come to 4096000 units: 3 ms and a rest of 950272, so the next 4096 give 4 ms. After
// 256 such blocks exactly 1000 ms have passed, where rounding each down would give 768.
void SimHost::transferred(char drive, std::size_t bytes) {
    constexpr std::uint64_t kMiB = 1 << 20;
    std::uint64_t ms = 0;
    {
        std::lock_guard lock(faultMutex_);
        auto it = transferMsPerMiB_.find(drive);
        if (it == transferMsPerMiB_.end() || it->second == 0) return;
        std::uint64_t& rest = transferRemainder_[drive];
        rest += static_cast<std::uint64_t>(bytes) * it->second;
        ms = rest / kMiB;
        rest %= kMiB;
    }
    // Done after faultMutex_ is released: elapse can run post routines and wait for them, and one
    // that used a file of this host would block on the mutex for good.
    if (ms > 0) devices_.elapse(ms);
}

std::unique_ptr<SimHost> SimHost::fromFile(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in) throw std::runtime_error("cannot read the PC description " + file.string());
    std::stringstream ss;
    ss << in.rdbuf();
    // "pc.json" alone lies in the current folder.
    return fromJson(ss.str(), std::filesystem::absolute(file).parent_path());
}

}  // namespace pellix
