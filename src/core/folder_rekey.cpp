// SPDX-License-Identifier: GPL-3.0-or-later
#include "folder_rekey.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "dbcs.h"
#include "engine.h"
#include "folder_lock.h"
#include "host.h"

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

RekeyResult rekeyContainers(const RekeyPlan& plan, const char* oldPassword, const char* newPassword,
                            RekeyFiles& files, const RekeyEvents& events) {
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
    std::size_t n = 0;
    for (const RekeyWork& work : plan.toDo) {
        if (events.next) events.next(work.path, ++n, plan.toDo.size());
        // Changed already: not worth re-encrypting, and a failure to open it under the old
        // password would be told as the wrong reason.
        if (files.stamp(work.path) != work.stamp) {
            changed(work.path);
            continue;
        }
        Fault fault;
        std::unique_ptr<RekeyFiles::Staged> staged = files.stage(work.path, fault);
        if (!staged) {
            fail(fault);
            continue;
        }
        RekeyFiles::Staged* copy = staged.get();
        if (events.startFile) events.startFile(work.size, [copy] { copy->startWriteback(); });
        const EngineResult r =
            reencryptFileResult(work.path, staged->path(), oldPassword, newPassword);
        if (events.endFile) events.endFile();
        if (!r.done()) {
            staged->discard();
            if (events.cancelled && events.cancelled()) {
                result.outcome = Outcome::Cancelled;
                break;
            }
            if (files.stamp(work.path) != work.stamp)
                changed(work.path);
            else
                fail({Step::Reencrypt, work.path, r.reason, r});
            continue;
        }
        if (events.committing && !events.committing(work.path, staged->path())) {
            staged->discard();
            fail({Step::Record, work.path, ""});
            result.outcome = Outcome::Failed;
            files.finish();
            return result;
        }
        // The copy holds container bytes only: when it is discarded for a changed container
        // nothing of the plain text is left behind.
        switch (staged->commit(work.stamp, fault)) {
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
