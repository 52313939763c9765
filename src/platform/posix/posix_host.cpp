#include "posix_host.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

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
        if (s[i] == '\\' && i + 3 < s.size() && octal(s[i + 1]) && octal(s[i + 2]) && octal(s[i + 3])) {
            out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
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
    setNativePaths(true);
    // The Windows NT family: the registry and the work folder follow its rules.
    setVersion(0x0105);
    std::error_code ec;
    fs::create_directories(fs::path(options_.privateFolder) / "WINDOWS" / "Temp", ec);
    // Only the user may look into the private drive: work files hold plain data.
    ::chmod(options_.privateFolder.c_str(), 0700);
    ::chmod((fs::path(options_.privateFolder) / "WINDOWS" / "Temp").c_str(), 0700);
    setDrive('C', Drive{options_.privateFolder, std::nullopt, false});
    setDrive('Z', Drive{"/", std::nullopt, false});
    const char* key = "Software\\Microsoft\\Windows NT\\CurrentVersion";
    addRegistryKey(win::HKEY_LOCAL_MACHINE, key);
    setRegistryString(win::HKEY_LOCAL_MACHINE, key, "SystemRoot", "C:\\WINDOWS");
    setMutexFolder(runtimeFolder());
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

bool PosixHost::isRemovable(const std::string& device) const {
    if (device.rfind("/dev/", 0) != 0) return false;
    std::error_code ec;
    // /dev/disk/by-... links and /dev/mapper names resolve to the kernel's name.
    fs::path real = fs::canonical(device, ec);
    std::string name = (ec ? fs::path(device) : real).filename().string();
    fs::path entry = fs::path(options_.sysBlock) / name;
    if (!fs::exists(entry, ec)) return false;
    // A partition's flag lives on its disk: the parent folder of the partition's entry.
    for (fs::path p : {entry, fs::canonical(entry, ec).parent_path()}) {
        std::string flag = readFile((p / "removable").string());
        if (!flag.empty()) return flag[0] == '1';
    }
    return false;
}

void PosixHost::refreshDrives() {
    std::set<std::string> present;
    std::map<std::string, Mount> mounted;  // by mount point, sorted: a stable order
    for (auto& m : parseMountTable(readFile(options_.mountTable))) {
        if (!isRemovable(m.device)) continue;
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
    }
}

std::map<char, Mount> PosixHost::removableDrives() {
    refreshDrives();
    return letters_;
}

}  // namespace pellix
