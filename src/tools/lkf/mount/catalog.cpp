// SPDX-License-Identifier: GPL-3.0-or-later
#include "src/tools/lkf/mount/catalog.h"

#include <dirent.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "src/tools/lkf/command_support.h"
#include "src/crypto/engine.h"
#include "src/tools/lkf/mount/key_stream.h"
#include "src/tools/lkf/names.h"
#include "src/tools/lkf/native_host.h"

namespace lkf {

namespace {

std::int64_t nanoseconds(const struct timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

bool startsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}
bool endsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Hidden files are nothing the program shows; those it makes itself are named for what they are.
std::string hiddenKind(const std::string& name) {
    if (isTemporaryOutputName(name)) return "a temporary file of an lkf run";
    if (startsWith(name, ".CD") && endsWith(name, ".part"))
        return "a container PellixLock is still writing";
    if (startsWith(name, ".CD") && endsWith(name, ".note"))
        return "a note of a container PellixLock is writing";
    if (startsWith(name, ".pellixlock.change"))
        return "the record of a change of password left unfinished";
    if (name.find("lock") != std::string::npos || name.find("LOCK") != std::string::npos)
        return "a lock file";
    return "a hidden file";
}

}  // namespace

FileIdentity identityOf(const struct stat& st) {
    return {st.st_dev, st.st_ino, st.st_size, nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
}

Catalog::Catalog(std::string folder, std::string path, const KeyStream& key, const Encodings& enc,
                 Reporter report)
    : folder_(std::move(folder)), path_(std::move(path)), key_(key), enc_(enc),
      report_(std::move(report)) {}

void Catalog::markStale() {
    std::lock_guard lock(mutex_);
    stale_ = true;
}

void Catalog::refresh() {
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    if (!stale_ && now - seen_ < kFreshFor) return;
    scan();
    seen_ = std::chrono::steady_clock::now();
    stale_ = false;
}

void Catalog::tell(const std::string& hostName, const std::string& reason) {
    std::string& said = told_[hostName];
    if (said == reason) return;
    said = reason;
    report_(joinPath(folder_, escapeBytes(hostName)) + " " + reason);
}

Catalog::Judged Catalog::judge(const std::string& name, const struct stat& st) {
    Judged j;
    j.identity = identityOf(st);
    const std::string full = path_ + "/" + name;
    Inspection in;
    inspectQuietly(full, 511, in);
    if (in.status == pellix::HeaderStatus::CannotOpen) {
        j.reason = "is not shown: it cannot be read: " + std::string(std::strerror(errno ? errno : EIO));
        return j;
    }
    if (!in.usable) {
        j.reason = "is not shown: it is not a container";
        return j;
    }
    if (in.damaged) {
        j.reason = "is not shown: it is damaged, its header is cut short";
        return j;
    }
    const RestoredName restored = restoredName(in, enc_, path_);
    if (restored.problem) {
        j.reason = "is not shown: its stored name " + inQuotes(restored.text) +
                   " cannot be a file name (" + *restored.problem + ")";
        return j;
    }
    // The kernel passes longer names, but a program's listing (struct dirent) has room for no more.
    if (restored.local.size() > NAME_MAX) {
        j.reason = "is not shown: its stored name " + inQuotes(restored.text) + " has " +
                   std::to_string(restored.local.size()) + " bytes, and names of more than " +
                   std::to_string(NAME_MAX) + " cannot be listed";
        return j;
    }
    const std::uint64_t body = in.fileSize - in.bodyOffset;
    const std::uint64_t check = 1 + key_.passwordLength();
    if (body == 0) {
        j.reason = "is not shown: it is damaged, nothing follows its header";
        return j;
    }
    const pellix::EngineResult r = pellix::checkPasswordResult(full, key_.password());
    if (!r.done()) {
        sayWindowMessage(r, false, false);
        if (r.outcome == pellix::EngineOutcome::IoFailure)
            j.reason = "is not shown: it cannot be read: " + r.reason;
        else if (body < check)
            j.reason = "is not shown: it is damaged, it ends inside its password check";
        else
            j.reason = "is not shown: the password does not open it";
        return j;
    }
    auto file = std::make_shared<ShownFile>();
    file->inode = nextInode_++;
    file->hostName = name;
    file->name = restored.local;
    file->identity = j.identity;
    file->contentAt = in.bodyOffset + check;
    file->checkLength = check;
    const std::uint64_t content = body - check;
    file->plainSize = pellix::statedPlainLength(in.header).value_or(content);
    file->whole = content >= file->plainSize;
    struct stat& a = file->attributes;
    a.st_ino = file->inode;
    a.st_mode = S_IFREG | (st.st_mode & 0444);
    a.st_nlink = 1;
    a.st_uid = st.st_uid;
    a.st_gid = st.st_gid;
    a.st_size = static_cast<off_t>(file->plainSize);
    a.st_blksize = 64 * 1024;
    a.st_blocks = static_cast<blkcnt_t>((file->plainSize + 511) / 512);
    a.st_atim = st.st_atim;
    a.st_mtim = st.st_mtim;
    a.st_ctim = st.st_ctim;
    j.file = std::move(file);
    if (restored.cut)
        j.reason = "is shown as " + inQuotes(restored.local) + ": its stored name " +
                   inQuotes(restored.text) + " is a path, and only its last part is used";
    if (!j.file->whole)
        j.reason = "is cut short: it holds " + std::to_string(content) + " of the " +
                   std::to_string(j.file->plainSize) +
                   " bytes its header says; reading past that fails";
    return j;
}

void Catalog::scan() {
    struct stat folderStat {};
    DIR* dir = nullptr;
    if (::stat(path_.c_str(), &folderStat) != 0 || !(dir = ::opendir(path_.c_str()))) {
        // Gone (a stick pulled): the mount shows an empty folder until it is back.
        if (told_["."] != "gone")
            report_("cannot read the folder " + folder_ + ": " + std::strerror(errno) +
                    "; nothing is shown until it can be read again");
        told_.clear();
        told_["."] = "gone";
        judged_.clear();
        shown_.clear();
        return;
    }
    folderStat_ = folderStat;
    told_.erase(".");
    std::map<std::string, Judged> judged;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == ".." || e->d_type == DT_DIR) continue;
        const std::string full = path_ + "/" + name;
        struct stat st {};
        // Links are followed, as decrypt does; only regular files are files.
        if (::stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (name[0] == '.') {
            Judged j;
            j.identity = identityOf(st);
            j.reason = "is not shown: it is " + hiddenKind(name);
            judged[name] = std::move(j);
            continue;
        }
        auto old = judged_.find(name);
        if (old != judged_.end() && old->second.identity == identityOf(st))
            judged[name] = std::move(old->second);
        else
            judged[name] = judge(name, st);
    }
    ::closedir(dir);
    judged_ = std::move(judged);

    // Two containers that would show under one name would hide each other: neither is shown,
    // as decrypt writes neither.
    std::map<std::string, std::vector<std::string>> byName;
    for (const auto& [hostName, j] : judged_)
        if (j.file) byName[j.file->name].push_back(hostName);
    shown_.clear();
    std::map<std::string, std::string> reasons;
    for (const auto& [name, hosts] : byName) {
        if (hosts.size() == 1) {
            const Judged& j = judged_[hosts.front()];
            shown_[name] = j.file;
            if (!j.reason.empty()) reasons[hosts.front()] = j.reason;
            continue;
        }
        for (const std::string& host : hosts) {
            std::string others;
            for (const std::string& other : hosts)
                if (other != host) others += (others.empty() ? "" : ", ") + joinPath(folder_, escapeBytes(other));
            reasons[host] = "is not shown: its stored name " + inQuotes(name) +
                            " is also that of " + others;
        }
    }
    for (const auto& [hostName, j] : judged_)
        if (!j.file) reasons[hostName] = j.reason;
    for (auto it = told_.begin(); it != told_.end();)
        it = reasons.count(it->first) ? std::next(it) : told_.erase(it);
    for (const auto& [hostName, reason] : reasons) tell(hostName, reason);
}

std::shared_ptr<const ShownFile> Catalog::lookup(const std::string& name) {
    refresh();
    std::lock_guard lock(mutex_);
    auto it = shown_.find(name);
    if (it == shown_.end()) return nullptr;
    ++lookups_[it->second->inode];
    held_[it->second->inode] = it->second;
    return it->second;
}

std::shared_ptr<const ShownFile> Catalog::byInode(std::uint64_t inode) {
    std::lock_guard lock(mutex_);
    auto it = held_.find(inode);
    if (it != held_.end()) return it->second;
    for (const auto& [name, file] : shown_)
        if (file->inode == inode) return file;
    return nullptr;
}

void Catalog::forget(std::uint64_t inode, std::uint64_t count) {
    std::lock_guard lock(mutex_);
    auto it = lookups_.find(inode);
    if (it == lookups_.end()) return;
    if (it->second > count) {
        it->second -= count;
        return;
    }
    lookups_.erase(it);
    held_.erase(inode);
}

std::vector<std::shared_ptr<const ShownFile>> Catalog::listing() {
    refresh();
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<const ShownFile>> out;
    out.reserve(shown_.size());
    for (const auto& [name, file] : shown_) out.push_back(file);
    return out;
}

struct stat Catalog::folderAttributes() {
    refresh();
    std::lock_guard lock(mutex_);
    struct stat a = folderStat_;
    a.st_ino = 1;
    a.st_mode = S_IFDIR | (folderStat_.st_mode & 0555);
    a.st_nlink = 2;
    a.st_size = 0;
    return a;
}

std::uint64_t Catalog::longestBody() {
    std::lock_guard lock(mutex_);
    std::uint64_t longest = 0;
    for (const auto& [name, file] : shown_)
        longest = std::max(longest, file->checkLength + file->plainSize);
    return longest;
}

std::size_t Catalog::shownCount() {
    std::lock_guard lock(mutex_);
    return shown_.size();
}

}  // namespace lkf
