#include "sim_host.h"

#include <cctype>
#include <cerrno>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

namespace pellix {

namespace {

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

}  // namespace

class SimFile : public HostFile {
public:
    SimFile(std::unique_ptr<HostFile> inner, SimHost& owner, char drive, bool readFails)
        : inner_(std::move(inner)), owner_(owner), drive_(drive), readFails_(readFails) {}
    std::int64_t read(void* data, std::size_t size) override {
        if (readFails_) {
            errno = EIO;
            return -1;
        }
        return inner_->read(data, size);
    }
    std::int64_t write(const void* data, std::size_t size) override {
        // A write that crosses the drive's limit lands in part, as on a disk that just filled up;
        // the next one fails.
        std::size_t allowed = size;
        owner_.consumeWrite(drive_, size, allowed);
        if (allowed == 0 && size > 0) {
            errno = ENOSPC;
            return -1;
        }
        return inner_->write(data, allowed);
    }
    std::int64_t seek(std::int64_t offset, int whence) override { return inner_->seek(offset, whence); }
    int sync() override { return inner_->sync(); }

private:
    std::unique_ptr<HostFile> inner_;
    SimHost& owner_;
    char drive_;
    bool readFails_;
};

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
    if (major > 255 || minor > 255) throw std::runtime_error("Windows version out of range");
    return major | (minor << 8);
}

std::string SimHost::canonical(std::string_view p) {
    std::string out;
    char d = driveOf(p);
    if (d) {
        out += d;
        out += ':';
    }
    for (auto& part : pathComponents(p)) out += "\\" + lowerCase(part);
    return out;
}

void SimHost::failWritesAfter(char drive, std::uint64_t bytes) {
    std::lock_guard lock(faultMutex_);
    writeLimit_[static_cast<char>(std::toupper(static_cast<unsigned char>(drive)))] =
        bytesWrittenLocked(drive) + bytes;
}

std::uint64_t SimHost::bytesWritten(char drive) {
    std::lock_guard lock(faultMutex_);
    return bytesWrittenLocked(drive);
}

std::uint64_t SimHost::bytesWrittenLocked(char drive) {
    auto it = written_.find(static_cast<char>(std::toupper(static_cast<unsigned char>(drive))));
    return it == written_.end() ? 0 : it->second;
}

void SimHost::cannotOpen(std::string_view path) {
    std::lock_guard lock(faultMutex_);
    cannotOpen_.insert(canonical(path));
}

void SimHost::cannotRead(std::string_view path) {
    std::lock_guard lock(faultMutex_);
    cannotRead_.insert(canonical(path));
}

void SimHost::renameFails(std::string_view path) {
    std::lock_guard lock(faultMutex_);
    renameFails_.insert(canonical(path));
}

void SimHost::clearFaults() {
    std::lock_guard lock(faultMutex_);
    writeLimit_.clear();
    cannotOpen_.clear();
    cannotRead_.clear();
    renameFails_.clear();
}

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
    {
        std::lock_guard lock(faultMutex_);
        if (cannotOpen_.count(canonical(path))) {
            error = EACCES;
            return nullptr;
        }
    }
    return FolderHost::open(path, flags, error);
}

int SimHost::rename(std::string_view from, std::string_view to) {
    {
        std::lock_guard lock(faultMutex_);
        if (renameFails_.count(canonical(from)) || renameFails_.count(canonical(to))) return EACCES;
    }
    return FolderHost::rename(from, to);
}

std::unique_ptr<HostFile> SimHost::wrapFile(std::unique_ptr<HostFile> file, std::string_view path,
                                            char drive) {
    bool readFails;
    {
        std::lock_guard lock(faultMutex_);
        readFails = cannotRead_.count(canonical(path)) != 0;
    }
    return std::make_unique<SimFile>(std::move(file), *this, drive, readFails);
}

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
    try {
        if (j.contains("windows")) h->setVersion(parseWindowsVersion(j["windows"].get<std::string>()));
        // value() returns a copy: keep it alive while its items are walked.
        const auto drives = j.value("drives", nlohmann::json::object());
        for (auto& [letter, d] : drives.items()) {
            if (letter.size() != 1 || !std::isalpha(static_cast<unsigned char>(letter[0])))
                throw std::runtime_error("drive \"" + letter + "\" is not a single letter");
            char L = static_cast<char>(std::toupper(static_cast<unsigned char>(letter[0])));
            Drive drive;
            if (d.contains("folder") && !d["folder"].is_null()) {
                std::filesystem::path folder = d["folder"].get<std::string>();
                if (folder.is_relative()) folder = base / folder;
                std::filesystem::create_directories(folder);
                drive.folder = std::filesystem::weakly_canonical(folder).string();
            }
            if (d.contains("freeSpace")) drive.freeBytes = d["freeSpace"].get<std::uint64_t>();
            drive.unmeasurable = d.value("unmeasurable", false);
            h->setDrive(L, drive);
            if (d.contains("failWritesAfter"))
                h->failWritesAfter(L, d["failWritesAfter"].get<std::uint64_t>());
        }
        const auto registry = j.value("registry", nlohmann::json::object());
        for (auto& [key, values] : registry.items()) {
            auto cut = key.find('\\');
            win::HKEY root = rootByName(key.substr(0, cut));
            std::string sub = cut == std::string::npos ? std::string() : key.substr(cut + 1);
            h->addRegistryKey(root, sub);
            for (auto& [name, data] : values.items())
                h->setRegistryString(root, sub, name, data.get<std::string>());
        }
        const auto faults = j.value("faults", nlohmann::json::object());
        auto paths = [&](const char* name) {
            return faults.value(name, nlohmann::json::array()).get<std::vector<std::string>>();
        };
        for (auto& p : paths("cannotOpen")) h->cannotOpen(p);
        for (auto& p : paths("cannotRead")) h->cannotRead(p);
        for (auto& p : paths("renameFails")) h->renameFails(p);
    } catch (const nlohmann::json::exception& e) {
        throw std::runtime_error(std::string("the PC description has a wrong value: ") + e.what());
    }
    return h;
}

std::unique_ptr<SimHost> SimHost::fromFile(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in) throw std::runtime_error("cannot read the PC description " + file.string());
    std::stringstream ss;
    ss << in.rdbuf();
    return fromJson(ss.str(), file.parent_path());
}

}  // namespace pellix
