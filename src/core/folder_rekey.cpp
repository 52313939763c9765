// SPDX-License-Identifier: GPL-3.0-or-later
#include "src/core/folder_rekey.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "src/platform/dbcs.h"
#include "src/crypto/engine.h"
#include "src/platform/folder_lock.h"
#include "src/platform/host.h"

namespace pellix::core {

namespace {

std::string reasonOf(int error) {
    return std::strerror(error);
}

// Why a file that the engine could not read cannot be read, in the system's words.
std::string whyUnreadable(const std::string& path) {
    int error = 0;
    auto file = host().open(path, kRead, error);
    if (!file) return reasonOf(error);
    // The engine's trial reads the header and the first piece of the body, no more.
    char buffer[4096];
    for (int piece = 0; piece < 4; ++piece) {
        const std::int64_t got = file->read(buffer, sizeof buffer);
        if (got < 0) return reasonOf(errno);
        if (got == 0) break;
    }
    return reasonOf(EIO);
}

std::string folderOf(const std::string& path) {
    const std::size_t at = dbcs::findLastOf(host().ansiCodePage(), path, "\\");
    return at == std::string::npos ? std::string() : path.substr(0, at);
}

class HostStaged final : public RekeyFiles::Staged {
  public:
    HostStaged(std::string container, std::string staged)
        : container_(std::move(container)), staged_(std::move(staged)) {}
    ~HostStaged() override { discard(); }
    std::string path() const override { return staged_; }
    void discard() override {
        if (!staged_.empty() && !done_) host().remove(staged_);
        done_ = true;
    }
    Commit commit(const std::string& expected, Fault& fault) override;

  private:
    std::string container_, staged_;
    bool done_ = false;
};

class HostFiles final : public RekeyFiles {
  public:
    std::optional<std::string> stamp(const std::string& path) override {
        const std::optional<FileInfo> fi = host().info(path);
        const std::optional<FileIdentity> id = host().identity(path);
        if (!fi || fi->directory || fi->special || !id) return std::nullopt;
        return std::to_string(id->device) + ":" + std::to_string(id->node) + ":" +
               std::to_string(fi->size);
    }
    std::unique_ptr<Staged> stage(const std::string& container, Fault& fault) override {
        const std::string folder = folderOf(container);
        // Workers stage side by side.
        std::lock_guard lock(mutex_);
        folders_.push_back(folder);
        int error = 0;
        for (int attempt = 0; attempt < 100; ++attempt) {
            // The form of lkf's outputs on their way to their names, which every program takes
            // for a work file and a rekey under the folder's lock removes when it finds one.
            char name[32];
            std::snprintf(name, sizeof name, ".lkf-%012llx.part",
                          static_cast<unsigned long long>(
                              (host().tickCount() * 2654435761ull + ++counter_ * 40503ull) &
                              0xFFFFFFFFFFFFull));
            const std::string staged = joinProgramPath(folder, name);
            auto file = host().open(staged, kWrite | kCreate | kExclusive | kOwnerOnly, error);
            if (file) return std::make_unique<HostStaged>(container, staged);
            if (error != EEXIST) break;
        }
        fault = {Step::Stage, container, reasonOf(error)};
        return nullptr;
    }
    void finish() override {
        for (std::size_t i = 0; i < folders_.size(); ++i) {
            bool seen = false;
            for (std::size_t j = 0; j < i && !seen; ++j) seen = folders_[j] == folders_[i];
            if (!seen) host().syncFolder(folders_[i]);
        }
        folders_.clear();
    }

  private:
    std::vector<std::string> folders_;
    std::uint64_t counter_ = 0;
    std::mutex mutex_;
};

RekeyFiles::Staged::Commit HostStaged::commit(const std::string& expected, Fault& fault) {
    int error = 0;
    auto file = host().open(staged_, kRead | kWrite, error);
    if (!file || file->sync() != 0) {
        fault = {Step::Commit, container_, reasonOf(file ? errno : error)};
        discard();
        return Commit::Failed;
    }
    file.reset();
    HostFiles probe;
    if (probe.stamp(container_) != expected) {
        discard();
        return Commit::Changed;
    }
    if (const int e = host().replace(staged_, container_); e != 0) {
        fault = {Step::Commit, container_, reasonOf(e)};
        discard();
        return Commit::Failed;
    }
    done_ = true;
    return Commit::Done;
}

}  // namespace

std::unique_ptr<RekeyFiles> hostRekeyFiles() {
    return std::make_unique<HostFiles>();
}

std::string joinProgramPath(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    if (dbcs::countAtEnd(host().ansiCodePage(), folder, "\\/") > 0) return folder + name;
    return folder + "\\" + name;
}

RekeyPlan planRekey(const std::vector<std::string>& containers, const char* oldPassword,
                    const char* newPassword, RekeyFiles& files) {
    RekeyPlan plan;
    for (const std::string& path : containers) {
        const std::optional<std::string> stamp = files.stamp(path);
        ContainerHeader header;
        const HeaderStatus status = readContainerHeader(path, header);
        if (!stamp) {
            plan.neither.push_back({Step::Read, path, "no longer a file"});
            continue;
        }
        const PasswordTrial underNew = tryPassword(path, newPassword);
        if (underNew == PasswordTrial::Opens) {
            if (!plan.already++) plan.underNew = path;
            continue;
        }
        const PasswordTrial underOld = tryPassword(path, oldPassword);
        if (underOld == PasswordTrial::Opens) {
            plan.toDo.push_back({path, *stamp, header.fileSize});
            plan.bytes += header.fileSize;
            continue;
        }
        if (status == HeaderStatus::CannotOpen || underNew == PasswordTrial::Unreadable ||
            underOld == PasswordTrial::Unreadable) {
            plan.neither.push_back({Step::Read, path, "cannot be read: " + whyUnreadable(path)});
            continue;
        }
        // The header does not fit in the file: its fixed part or its stored name is cut short.
        const bool damaged = status == HeaderStatus::Truncated ||
                             (status == HeaderStatus::Ok && header.bodyOffset > header.fileSize);
        plan.neither.push_back({Step::Read, path, damaged ? "damaged" : ""});
    }
    return plan;
}

namespace {

// What the work on one container came to before its commit.
struct Prepared {
    enum Kind { Staged, Changed, Failed, Cancelled } kind = Failed;
    std::unique_ptr<RekeyFiles::Staged> staged;  // for Staged: the copy, complete
    Fault fault;                                 // for Failed
    bool ready = false;                          // a worker has put it in its place
};

// Re-encrypts one container into a staged copy beside it.
Prepared prepare(const RekeyWork& work, const char* oldPassword, const char* newPassword,
                 RekeyFiles& files, const RekeyEvents& events) {
    Prepared p;
    // Changed already: not worth re-encrypting, and a failure to open it under the old password
    // would be told as the wrong reason.
    if (files.stamp(work.path) != work.stamp) {
        p.kind = Prepared::Changed;
        return p;
    }
    p.staged = files.stage(work.path, p.fault);
    if (!p.staged) return p;
    RekeyFiles::Staged* copy = p.staged.get();
    if (events.startFile) events.startFile(work.size, [copy] { copy->startWriteback(); });
    const EngineResult r = reencryptFileResult(work.path, copy->path(), oldPassword, newPassword);
    if (events.endFile) events.endFile();
    if (r.done()) {
        p.kind = Prepared::Staged;
        return p;
    }
    p.staged->discard();
    p.staged.reset();
    if (events.cancelled && events.cancelled())
        p.kind = Prepared::Cancelled;
    else if (files.stamp(work.path) != work.stamp)
        p.kind = Prepared::Changed;
    else
        p.fault = {Step::Reencrypt, work.path, r.reason, r};
    return p;
}

// Workers run ahead of the commits by at most this many containers each, so that the staged
// copies held open stay few.
constexpr std::size_t kAheadPerWorker = 4;

}  // namespace

RekeyResult rekeyContainers(const RekeyPlan& plan, const char* oldPassword, const char* newPassword,
                            RekeyFiles& files, const RekeyEvents& events,
                            const RekeyOptions& options) {
    RekeyResult result;
    auto fail = [&](const Fault& fault) {
        ++result.failed;
        if (!result.firstFault) result.firstFault = fault;
        if (events.failed) events.failed(fault);
    };
    auto changed = [&](const std::string& path) {
        ++result.failed;
        if (!result.firstFault) result.firstFault = Fault{Step::Read, path, "changed meanwhile"};
        if (events.changed) events.changed(path);
    };
    // What comes of one container once its work is done; false when the rekey stops there.
    auto take = [&](const RekeyWork& work, Prepared& p) {
        switch (p.kind) {
            case Prepared::Changed:
                changed(work.path);
                return true;
            case Prepared::Failed:
                fail(p.fault);
                return true;
            case Prepared::Cancelled:
                result.outcome = Outcome::Cancelled;
                return false;
            case Prepared::Staged:
                break;
        }
        if (events.committing && !events.committing(work.path, p.staged->path())) {
            p.staged->discard();
            fail({Step::Record, work.path, ""});
            result.outcome = Outcome::Failed;
            return false;
        }
        // The copy holds container bytes only: when it is discarded for a changed container
        // nothing of the plain text is left behind.
        Fault fault;
        switch (p.staged->commit(work.stamp, fault)) {
            case RekeyFiles::Staged::Commit::Done:
                ++result.done;
                if (events.committed) events.committed(work.path);
                break;
            case RekeyFiles::Staged::Commit::Changed:
                if (events.dropped) events.dropped(work.path);
                changed(work.path);
                break;
            case RekeyFiles::Staged::Commit::Failed:
                if (events.dropped) events.dropped(work.path);
                fail(fault);
                break;
        }
        p.staged.reset();
        return true;
    };

    const std::size_t count = plan.toDo.size();
    const std::size_t workers = std::min<std::size_t>(std::max(options.workers, 1u), count);
    if (workers <= 1) {
        for (std::size_t i = 0; i < count; ++i) {
            if (events.next) events.next(plan.toDo[i].path, i + 1, count);
            Prepared p = prepare(plan.toDo[i], oldPassword, newPassword, files, events);
            if (!take(plan.toDo[i], p)) break;
        }
    } else {
        std::vector<Prepared> slots(count);
        std::mutex mutex;
        std::condition_variable moved;
        std::size_t next = 0;   // the next container a worker takes
        std::size_t taken = 0;  // the calling thread is done with those before this
        bool stop = false;
        const std::size_t ahead = workers * kAheadPerWorker;
        auto run = [&] {
            for (;;) {
                std::size_t i;
                {
                    std::unique_lock lock(mutex);
                    moved.wait(lock, [&] { return stop || next >= count || next < taken + ahead; });
                    if (stop || next >= count) return;
                    i = next++;
                }
                Prepared p;
                auto work = [&] {
                    p = prepare(plan.toDo[i], oldPassword, newPassword, files, events);
                };
                if (options.onWorker)
                    options.onWorker(i, work);
                else
                    work();
                std::lock_guard lock(mutex);
                // Cancelled is the user's word for the whole rekey: no other container begins.
                if (p.kind == Prepared::Cancelled) stop = true;
                slots[i] = std::move(p);
                slots[i].ready = true;
                moved.notify_all();
            }
        };
        std::vector<std::thread> threads;
        threads.reserve(workers);
        for (std::size_t w = 0; w < workers; ++w) threads.emplace_back(run);
        for (std::size_t i = 0; i < count; ++i) {
            Prepared p;
            {
                std::unique_lock lock(mutex);
                // Once stopped, a container no worker began never will be.
                moved.wait(lock, [&] { return slots[i].ready || (stop && i >= next); });
                if (!slots[i].ready) p.kind = Prepared::Cancelled;
                else p = std::move(slots[i]);
                taken = i + 1;
                moved.notify_all();
            }
            // A cancel while the workers ran ahead: what they finished is not committed.
            if (p.kind != Prepared::Cancelled && events.cancelled && events.cancelled())
                p.kind = Prepared::Cancelled;
            if (p.kind != Prepared::Cancelled && events.next)
                events.next(plan.toDo[i].path, i + 1, count);
            const bool goOn = take(plan.toDo[i], p);
            if (p.staged) p.staged->discard();
            if (!goOn) break;
        }
        {
            std::lock_guard lock(mutex);
            stop = true;
            moved.notify_all();
        }
        for (std::thread& t : threads) t.join();
        // Left only when the rekey stopped early: no copy outlives it.
        for (Prepared& p : slots)
            if (p.staged) p.staged->discard();
    }
    files.finish();
    if (result.outcome == Outcome::Done && result.failed) result.outcome = Outcome::Failed;
    return result;
}

FolderContainers listContainers(const std::string& folder) {
    FolderContainers out;
    const std::optional<std::vector<FileInfo>> entries = host().list(folder);
    if (!entries) {
        const std::optional<FileInfo> fi = host().info(folder);
        out.fault = Fault{Step::List, folder,
                          !fi              ? reasonOf(ENOENT)
                          : !fi->directory ? reasonOf(ENOTDIR)
                                           : reasonOf(EIO)};
        return out;
    }
    for (const FileInfo& e : *entries) {
        if (e.directory || e.special) continue;
        const std::string path = joinProgramPath(folder, e.name);
        if (isProgramWorkName(e.name)) {
            if (!isWindowWorkName(e.name) && !isFolderLockName(e.name) &&
                e.name.rfind(".lkf-", 0) == 0)
                out.leftovers.push_back(path);
        } else if (isEncryptedFile(path)) {
            out.containers.push_back(path);
        }
    }
    return out;
}

}  // namespace pellix::core
