// SPDX-License-Identifier: GPL-3.0-or-later
#include "src/platform/folder_lock.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>

#include "src/platform/native_fs.h"

namespace pellix {

namespace {

constexpr std::string_view kTitle = "PellixLock folder lock";
constexpr std::size_t kLongestProgramName = 64;

bool hasAffixes(std::string_view name, std::string_view prefix, std::string_view suffix) {
    return name.size() >= prefix.size() + suffix.size() && name.substr(0, prefix.size()) == prefix &&
           name.substr(name.size() - suffix.size()) == suffix;
}

bool allOf(std::string_view text, bool (*accept)(char)) {
    for (char c : text)
        if (!accept(c)) return false;
    return true;
}

bool letterOrDigit(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool hexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// A holder's name as a box or a terminal may show it: a lock file is anybody's to write.
std::string printable(std::string_view name) {
    std::string out;
    for (char c : name.substr(0, kLongestProgramName))
        out += c >= 0x20 && c < 0x7F ? c : '?';
    return out;
}

// The locks this process holds. A program that ends at once (Done, Quit, exit) unwinds none of
// the work that holds them: the end of the process lets go of them, and their files go with them,
// so that no folder keeps a lock file of a program that ended in its own way.
class HeldLocks {
public:
    static HeldLocks& all() {
        static HeldLocks* locks = [] {
            static HeldLocks made;
            std::atexit([] { HeldLocks::all().letGoOfAll(); });
            return &made;
        }();
        return *locks;
    }
    void add(std::unique_ptr<HostFolderLock>* lock) {
        std::lock_guard guard(mutex_);
        held_.insert(lock);
    }
    void remove(std::unique_ptr<HostFolderLock>* lock) {
        std::lock_guard guard(mutex_);
        held_.erase(lock);
    }

private:
    void letGoOfAll() {
        std::lock_guard guard(mutex_);
        for (auto* lock : held_) lock->reset();
        held_.clear();
    }
    std::mutex mutex_;
    std::set<std::unique_ptr<HostFolderLock>*> held_;
};

class KnownLock : public HostFolderLock {
public:
    explicit KnownLock(std::unique_ptr<HostFolderLock> lock) : lock_(std::move(lock)) {
        HeldLocks::all().add(&lock_);
    }
    ~KnownLock() override {
        HeldLocks::all().remove(&lock_);
        lock_.reset();
    }
    KnownLock(const KnownLock&) = delete;
    KnownLock& operator=(const KnownLock&) = delete;

private:
    std::unique_ptr<HostFolderLock> lock_;
};

std::string describe(const std::optional<FolderLockHolder>& holder) {
    if (!holder || holder->program.empty()) return "another program";
    return holder->program + " (process " + std::to_string(holder->process) + ")";
}

}  // namespace

bool isFolderLockName(std::string_view name) { return name == kFolderLockName; }

bool isWindowWorkName(std::string_view name) {
    if (name.size() != 14 || !(hasAffixes(name, ".CD", ".part") || hasAffixes(name, ".CD", ".note")))
        return false;
    return allOf(name.substr(3, 6), letterOrDigit);
}

bool isProgramWorkName(std::string_view name) {
    const bool lkfOutput = name.size() == 22 && hasAffixes(name, ".lkf-", ".part") &&
                           allOf(name.substr(5, 12), hexDigit);
    // The record of a change of password under way, and its next text.
    const bool changeRecord = name == ".pellixlock.change" || name == ".pellixlock.change.next";
    return lkfOutput || changeRecord || isWindowWorkName(name) || isFolderLockName(name);
}

std::string folderLockText(std::string_view program, std::uint64_t process) {
    return std::string(kTitle) + "\nprogram " + printable(program) + "\nprocess " +
           std::to_string(process) + "\n";
}

std::optional<FolderLockHolder> parseFolderLockText(std::string_view text) {
    auto line = [&text]() {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos) return std::optional<std::string_view>{};
        std::string_view got = text.substr(0, end);
        text.remove_prefix(end + 1);
        return std::optional<std::string_view>{got};
    };
    auto title = line(), program = line(), process = line();
    if (!title || *title != kTitle || !program || !hasAffixes(*program, "program ", "") ||
        !process || !hasAffixes(*process, "process ", ""))
        return std::nullopt;
    FolderLockHolder holder;
    holder.program = printable(program->substr(8));
    const std::string_view digits = process->substr(8);
    if (digits.empty() || digits.size() > 19) return std::nullopt;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        holder.process = holder.process * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return holder;
}

FolderLockResult lockFolder(std::string_view folder, std::string_view program,
                            std::chrono::milliseconds patience) {
    using Clock = std::chrono::steady_clock;
    const std::string text = folderLockText(program, native::processId());
    // Real time, also on a simulated PC: the other writer is a process of this machine.
    const Clock::time_point deadline = Clock::now() + patience;
    FolderLockResult result;
    for (;;) {
        std::string heldBy;
        int error = 0;
        std::unique_ptr<HostFolderLock> lock = host().lockFolder(folder, text, heldBy, error);
        if (lock) {
            result.lock = std::make_unique<KnownLock>(std::move(lock));
            return result;
        }
        if (error != EWOULDBLOCK) {
            result.error = error;
            return result;
        }
        if (Clock::now() >= deadline) {
            result.busy = true;
            result.holder = describe(parseFolderLockText(heldBy));
            return result;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace pellix
