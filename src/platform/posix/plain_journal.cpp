// SPDX-License-Identifier: GPL-3.0-or-later
// The plain-work-file journal on POSIX: an append-only text file, one record a line, each line
// written in one write; the line that names a made file is forced to the disk before anything is
// written into the file. A line a crash cut short has no newline and counts as none. Records, the
// path in hex so that any byte may be in it:
//   new <pid> <path>               before the file is made
//   file <pid> <dev> <ino> <path>  once it is made and locked
//   gone <path>                    once it is removed or has its final name
// The last record of a path tells its state. A second file beside it, "<kind>.lock", is locked
// by whoever appends or sweeps, so that a sweep's rewrite of the journal loses no one's line.

#include "src/platform/plain_journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <vector>

namespace pellix::journal {

namespace {

namespace fs = std::filesystem;

int retryFlock(int fd, int op) {
    for (;;) {
        if (::flock(fd, op) == 0) return 0;
        if (errno != EINTR) return errno;
    }
}

bool writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

int syncFolderOf(const std::string& path) {
    int fd = ::open(fs::path(path).parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    int e = ::fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
    ::close(fd);
    return e;
}

std::string hex(const std::string& s) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::optional<std::string> unhex(const std::string& s) {
    if (s.empty() || s.size() % 2) return std::nullopt;
    auto value = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < s.size(); i += 2) {
        int hi = value(s[i]), lo = value(s[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
    }
    return out;
}

// The folder, made when missing, for the user alone; false when it is not the user's own folder
// (a link, someone else's): nothing is then written there.
bool ownFolder(const std::string& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    if ((st.st_mode & 077) != 0) ::chmod(folder.c_str(), 0700);
    return true;
}

// Holds the journal's lock file locked for its life; open() false when there is none to be had.
class JournalLock {
public:
    explicit JournalLock(const std::string& journal) {
        fd_ = ::open((journal + ".lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ >= 0 && retryFlock(fd_, LOCK_EX) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~JournalLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    JournalLock(const JournalLock&) = delete;
    JournalLock& operator=(const JournalLock&) = delete;
    bool locked() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Appends one line; with durable, forces it to the disk, and the journal's own name too when it
// is new. Only the line that names a made file must be on the disk before plain bytes can be: a
// lost "new" line loses nothing (a file cut off there holds none), and a lost "gone" line leaves
// a note whose file has gone or is another by now.
bool append(const std::string& journal, const std::string& line, bool durable) {
    int fd = ::open(journal.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    struct stat st {};
    const bool fresh = ::fstat(fd, &st) == 0 && st.st_size == 0;
    bool ok = writeAll(fd, line) && (!durable || ::fdatasync(fd) == 0);
    ::close(fd);
    if (ok && durable && fresh) syncFolderOf(journal);
    return ok;
}

struct Record {
    std::string kind;  // new, file, gone
    long pid = 0;
    std::uint64_t device = 0, node = 0;
};

// Each path's last record, in the order the paths first appear.
std::vector<std::pair<std::string, Record>> readJournal(const std::string& journal) {
    std::vector<std::pair<std::string, Record>> out;
    int fd = ::open(journal.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return out;
    std::string text;
    char buffer[8192];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    std::map<std::string, std::size_t> at;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        std::istringstream line(text.substr(start, end - start));
        Record r;
        std::string path;
        line >> r.kind;
        if (r.kind == "new")
            line >> r.pid >> path;
        else if (r.kind == "file")
            line >> r.pid >> r.device >> r.node >> path;
        else if (r.kind == "gone")
            line >> path;
        else
            continue;
        std::optional<std::string> decoded = line ? unhex(path) : std::nullopt;
        if (!decoded) continue;
        auto [it, first] = at.try_emplace(*decoded, out.size());
        if (first)
            out.emplace_back(*decoded, r);
        else
            out[it->second].second = r;
    }
    return out;
}

std::string fileLine(long pid, std::uint64_t device, std::uint64_t node, const std::string& path) {
    return "file " + std::to_string(pid) + " " + std::to_string(device) + " " +
           std::to_string(node) + " " + hex(path) + "\n";
}

// Replaces the journal with the lines given, in one step; none: the journal goes.
void rewrite(const std::string& journal, const std::string& lines) {
    if (lines.empty()) {
        if (::unlink(journal.c_str()) == 0) syncFolderOf(journal);
        return;
    }
    const std::string next = journal + ".new";
    int fd = ::open(next.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const bool ok = writeAll(fd, lines) && ::fsync(fd) == 0;
    ::close(fd);
    if (ok && ::rename(next.c_str(), journal.c_str()) == 0)
        syncFolderOf(journal);
    else
        ::unlink(next.c_str());
}

class NothingNoted : public Tracked {
public:
    void gone() override {}
};

class Noted : public Tracked {
public:
    Noted(std::string journal, std::string path, int fd)
        : journal_(std::move(journal)), path_(std::move(path)), fd_(fd) {}
    ~Noted() override { gone(); }
    void gone() override {
        if (fd_ < 0) return;
        {
            JournalLock lock(journal_);
            if (lock.locked()) append(journal_, "gone " + hex(path_) + "\n", false);
        }
        // The lock goes last: until the note is struck, no sweep may take the file for a dead
        // run's.
        ::close(fd_);
        fd_ = -1;
    }

private:
    std::string journal_, path_;
    int fd_;
};

enum class Outcome { Wiped, Held, LeftAlone, Gone };

// Overwrites the file with zeros, to its end as it is now, and forces that to the disk.
bool wipe(int fd, off_t size) {
    static const char zeros[64 * 1024] = {};
    if (::lseek(fd, 0, SEEK_SET) != 0) return false;
    for (off_t left = size; left > 0;) {
        const std::size_t n = left < static_cast<off_t>(sizeof zeros)
                                  ? static_cast<std::size_t>(left)
                                  : sizeof zeros;
        ssize_t written = ::write(fd, zeros, n);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        left -= written;
    }
    return ::fsync(fd) == 0;
}

Outcome settle(const std::string& path, const Record& r) {
    // Cut off between its note and its making: nothing was written into it yet.
    if (r.kind != "file") return Outcome::Gone;
    int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? Outcome::Gone : Outcome::LeftAlone;
    struct stat st {};
    Outcome outcome = Outcome::LeftAlone;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
        static_cast<std::uint64_t>(st.st_dev) == r.device &&
        static_cast<std::uint64_t>(st.st_ino) == r.node) {
        if (retryFlock(fd, LOCK_EX | LOCK_NB) != 0) {
            outcome = Outcome::Held;
        } else if (wipe(fd, st.st_size)) {
            // Only the name that still leads to this file is removed.
            struct stat now {};
            if (::lstat(path.c_str(), &now) == 0 && now.st_dev == st.st_dev &&
                now.st_ino == st.st_ino && ::unlink(path.c_str()) == 0) {
                syncFolderOf(path);
                outcome = Outcome::Wiped;
            }
        }
    }
    ::close(fd);
    return outcome;
}

}  // namespace

std::string stateFolder() {
    if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && *xdg && xdg[0] == '/')
        return (fs::path(xdg) / "pellixlock").string();
    if (const char* home = std::getenv("HOME"); home && *home)
        return (fs::path(home) / ".local" / "state" / "pellixlock").string();
    return {};
}

Journal::Journal(std::string kind, std::string folder)
    : kind_(std::move(kind)), folder_(std::move(folder)) {}

std::string Journal::folder() const { return folder_.empty() ? stateFolder() : folder_; }

std::string Journal::path() const {
    const std::string in = folder();
    return in.empty() ? std::string() : (fs::path(in) / (kind_ + ".journal")).string();
}

int Journal::track(const std::string& hostPath, const std::function<int()>& create,
                   std::unique_ptr<Tracked>& tracked) {
    tracked = std::make_unique<NothingNoted>();
    const std::string journal = this->path();
    std::error_code ec;
    const std::string path = fs::absolute(hostPath, ec).lexically_normal().string();
    // Held from the note to the lock on the file, so that no sweep finds the file unlocked.
    std::optional<JournalLock> lock;
    bool noted = false;
    if (!journal.empty() && !ec && ownFolder(folder())) {
        lock.emplace(journal);
        const std::string line = "new " + std::to_string(::getpid()) + " " + hex(path) + "\n";
        noted = lock->locked() && append(journal, line, false);
    }
    if (int e = create()) return e;
    if (!noted) return 0;
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || retryFlock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (fd >= 0) ::close(fd);
        return 0;
    }
    const std::string line = fileLine(::getpid(), static_cast<std::uint64_t>(st.st_dev),
                                      static_cast<std::uint64_t>(st.st_ino), path);
    if (!append(journal, line, true)) {
        ::close(fd);
        return 0;
    }
    tracked = std::make_unique<Noted>(journal, path, fd);
    return 0;
}

Journal::Swept Journal::sweep() {
    Swept swept;
    const std::string journal = path();
    if (journal.empty()) return swept;
    struct stat st {};
    if (::lstat(journal.c_str(), &st) != 0) return swept;  // nothing was ever noted
    JournalLock lock(journal);
    if (!lock.locked()) return swept;
    std::string kept;
    for (const auto& [path, record] : readJournal(journal)) {
        switch (settle(path, record)) {
            case Outcome::Wiped:
                ++swept.wiped;
                break;
            case Outcome::Held:
                ++swept.held;
                kept += fileLine(record.pid, record.device, record.node, path);
                break;
            case Outcome::LeftAlone:
                ++swept.leftAlone;
                break;
            case Outcome::Gone:
                break;
        }
    }
    rewrite(journal, kept);
    return swept;
}

}  // namespace pellix::journal
