// SPDX-License-Identifier: GPL-3.0-or-later
// The mount's file system, on libfuse's low-level interface: it answers by inode, and replies
// from the mount's own buffers, so that plain content passes through no memory but the
// SecretMemory it is deciphered in.

#define FUSE_USE_VERSION 312
#include "src/tools/lkf/mount/mount.h"

#include <fcntl.h>
#include <fuse_lowlevel.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "src/tools/lkf/mount/catalog.h"
#include "src/tools/lkf/command_support.h"
#include "src/tools/lkf/mount/key_stream.h"
#include "src/tools/lkf/names.h"
#include "src/tools/lkf/mount/secret_memory.h"

namespace lkf {

namespace {

// The kernel asks for at most this much a read (the mount option max_read); the buffers the
// reads are deciphered in are this large.
constexpr std::size_t kLargestRead = 256 * 1024;
// Threads answering the kernel; each read holds one buffer while it runs.
constexpr unsigned kThreads = 8;
// How long the kernel may keep names and attributes before it asks again: with the catalog's
// own fifth of a second, a change in the folder shows within well under a second.
constexpr double kKernelKeeps = 0.5;

struct OpenFile {
    int fd = -1;
    std::shared_ptr<const ShownFile> file;
};

struct Listing {
    std::vector<std::shared_ptr<const ShownFile>> files;
};

class Mount {
  public:
    Mount(KeyStream& key, Catalog& catalog) : key_(key), catalog_(catalog) {}
    ~Mount() {
        for (SecretMemory* b : buffers_) delete b;
        // A mount ended by a signal while files were open gets no release for them.
        for (OpenFile* f : files_) {
            ::close(f->fd);
            delete f;
        }
        for (Listing* l : listings_) delete l;
    }

    void opened(OpenFile* f) {
        std::lock_guard lock(mutex_);
        files_.insert(f);
    }
    void released(OpenFile* f) {
        {
            std::lock_guard lock(mutex_);
            files_.erase(f);
        }
        ::close(f->fd);
        delete f;
    }
    void opened(Listing* l) {
        std::lock_guard lock(mutex_);
        listings_.insert(l);
    }
    void released(Listing* l) {
        {
            std::lock_guard lock(mutex_);
            listings_.erase(l);
        }
        delete l;
    }

    KeyStream& key() { return key_; }
    Catalog& catalog() { return catalog_; }

    SecretMemory* takeBuffer(std::size_t size) {
        if (size <= kLargestRead) {
            std::lock_guard lock(mutex_);
            if (!idle_.empty()) {
                SecretMemory* b = idle_.back();
                idle_.pop_back();
                return b;
            }
        }
        auto* b = new SecretMemory(std::max(size, kLargestRead));
        if (!b->data()) {
            delete b;
            return nullptr;
        }
        if (b->size() > kLargestRead) return b;  // one of its own, for an unusually large read
        std::lock_guard lock(mutex_);
        buffers_.push_back(b);
        return b;
    }
    void giveBack(SecretMemory* b, std::size_t used) {
        b->wipe(used);
        if (b->size() > kLargestRead) {
            delete b;
            return;
        }
        std::lock_guard lock(mutex_);
        idle_.push_back(b);
    }

  private:
    KeyStream& key_;
    Catalog& catalog_;
    std::mutex mutex_;
    std::vector<SecretMemory*> buffers_;
    std::vector<SecretMemory*> idle_;
    std::set<OpenFile*> files_;
    std::set<Listing*> listings_;
};

Mount& mountOf(fuse_req_t req) { return *static_cast<Mount*>(fuse_req_userdata(req)); }

void replyEntry(fuse_req_t req, const ShownFile& file) {
    fuse_entry_param e {};
    e.ino = file.inode;
    e.generation = 1;
    e.attr = file.attributes;
    e.attr_timeout = kKernelKeeps;
    e.entry_timeout = kKernelKeeps;
    fuse_reply_entry(req, &e);
}

void opInit(void*, fuse_conn_info* conn) {
    conn->max_read = kLargestRead;
    // The kernel reads ahead side by side (asynchronous reads); the key stream has each read
    // wait for the one before it to end, and goes on from there.
}

void opLookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
    if (parent != FUSE_ROOT_ID) {
        fuse_reply_err(req, ENOENT);
        return;
    }
    auto file = mountOf(req).catalog().lookup(name);
    if (!file) {
        fuse_reply_err(req, ENOENT);
        return;
    }
    replyEntry(req, *file);
}

void opForget(fuse_req_t req, fuse_ino_t ino, uint64_t count) {
    mountOf(req).catalog().forget(ino, count);
    fuse_reply_none(req);
}

void opForgetMulti(fuse_req_t req, size_t count, fuse_forget_data* forgets) {
    for (size_t n = 0; n < count; ++n) mountOf(req).catalog().forget(forgets[n].ino, forgets[n].nlookup);
    fuse_reply_none(req);
}

void opGetattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info*) {
    Catalog& catalog = mountOf(req).catalog();
    if (ino == FUSE_ROOT_ID) {
        struct stat a = catalog.folderAttributes();
        fuse_reply_attr(req, &a, kKernelKeeps);
        return;
    }
    auto file = catalog.byInode(ino);
    if (!file) {
        fuse_reply_err(req, ENOENT);
        return;
    }
    fuse_reply_attr(req, &file->attributes, kKernelKeeps);
}

void opOpen(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
    if ((fi->flags & O_ACCMODE) != O_RDONLY) {
        fuse_reply_err(req, EROFS);
        return;
    }
    Catalog& catalog = mountOf(req).catalog();
    auto file = catalog.byInode(ino);
    if (!file) {
        fuse_reply_err(req, ENOENT);
        return;
    }
    const std::string path = catalog.path() + "/" + file->hostName;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        identityOf(st) != file->identity) {
        const int e = fd < 0 ? errno : ESTALE;
        if (fd >= 0) ::close(fd);
        // Replaced or gone since it was looked up: the kernel looks it up again and finds what
        // is there now.
        catalog.markStale();
        fuse_reply_err(req, e == ENOENT ? ESTALE : e);
        return;
    }
    auto* open = new OpenFile{fd, file};
    mountOf(req).opened(open);
    fi->fh = reinterpret_cast<std::uint64_t>(open);
    // Each inode is one container as it was: a container replaced or changed gets another, so
    // what the kernel keeps of an inode is never stale. A cut one is read past the page cache,
    // so that the read that meets the cut sees its error.
    fi->keep_cache = 1;
    fi->direct_io = file->whole ? 0 : 1;
    if (fuse_reply_open(req, fi) != 0) mountOf(req).released(open);
}

// Reads n bytes at offset into data, as far as the file goes; the count, or -1 with errno.
ssize_t readFully(int fd, unsigned char* data, std::size_t n, std::uint64_t offset) {
    std::size_t done = 0;
    while (done < n) {
        const ssize_t got = ::pread(fd, data + done, n - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<ssize_t>(done);
}

void opRead(fuse_req_t req, fuse_ino_t, size_t size, off_t off, fuse_file_info* fi) {
    Mount& mount = mountOf(req);
    const OpenFile& open = *reinterpret_cast<const OpenFile*>(fi->fh);
    const ShownFile& file = *open.file;
    const std::uint64_t at = static_cast<std::uint64_t>(off);
    if (off < 0 || at >= file.plainSize || size == 0) {
        fuse_reply_buf(req, nullptr, 0);
        return;
    }
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size, file.plainSize - at));
    SecretMemory* buffer = mount.takeBuffer(want);
    if (!buffer) {
        fuse_reply_err(req, ENOMEM);
        return;
    }
    const ssize_t got = readFully(open.fd, buffer->data(), want, file.contentAt + at);
    if (got <= 0) {
        // The container ends before the length its header says: this read meets the cut.
        mount.giveBack(buffer, 0);
        fuse_reply_err(req, got < 0 ? errno : EIO);
        return;
    }
    const std::size_t n = static_cast<std::size_t>(got);
    if (!mount.key().decipher(file.checkLength + at, buffer->data(), n)) {
        mount.giveBack(buffer, n);
        fuse_reply_err(req, EIO);
        return;
    }
    fuse_reply_buf(req, reinterpret_cast<const char*>(buffer->data()), n);
    mount.giveBack(buffer, n);
}

void opRelease(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
    mountOf(req).released(reinterpret_cast<OpenFile*>(fi->fh));
    fuse_reply_err(req, 0);
}

void opOpendir(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
    if (ino != FUSE_ROOT_ID) {
        fuse_reply_err(req, ENOTDIR);
        return;
    }
    // What is listed is what was there when the folder was opened, so that the offsets of one
    // listing keep their meaning.
    auto* listing = new Listing{mountOf(req).catalog().listing()};
    mountOf(req).opened(listing);
    fi->fh = reinterpret_cast<std::uint64_t>(listing);
    if (fuse_reply_open(req, fi) != 0) mountOf(req).released(listing);
}

void opReaddir(fuse_req_t req, fuse_ino_t, size_t size, off_t off, fuse_file_info* fi) {
    const Listing& listing = *reinterpret_cast<const Listing*>(fi->fh);
    std::vector<char> buffer(size);
    std::size_t used = 0;
    const std::size_t count = listing.files.size() + 2;
    for (std::size_t k = static_cast<std::size_t>(std::max<off_t>(off, 0)); k < count; ++k) {
        struct stat st {};
        const char* name = nullptr;
        if (k < 2) {
            st.st_ino = FUSE_ROOT_ID;
            st.st_mode = S_IFDIR;
            name = k == 0 ? "." : "..";
        } else {
            const ShownFile& file = *listing.files[k - 2];
            st.st_ino = file.inode;
            st.st_mode = S_IFREG;
            name = file.name.c_str();
        }
        const std::size_t need = fuse_add_direntry(req, buffer.data() + used, size - used, name,
                                                   &st, static_cast<off_t>(k + 1));
        if (need > size - used) break;
        used += need;
    }
    fuse_reply_buf(req, buffer.data(), used);
}

void opReleasedir(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
    mountOf(req).released(reinterpret_cast<Listing*>(fi->fh));
    fuse_reply_err(req, 0);
}

void opStatfs(fuse_req_t req, fuse_ino_t) {
    struct statvfs s {};
    s.f_bsize = 64 * 1024;
    s.f_frsize = 64 * 1024;
    s.f_files = mountOf(req).catalog().shownCount();
    s.f_namemax = NAME_MAX;
    s.f_flag = ST_RDONLY;
    fuse_reply_statfs(req, &s);
}

// Messages after the start: on standard error in the foreground, to the system log once the
// daemon has left the terminal.
std::atomic<bool> detached{false};

void report(const std::string& text) {
    if (detached.load())
        ::syslog(LOG_NOTICE, "%s", text.c_str());
    else
        say(text);
}

// The canonical form of a folder, or "" after saying why there is none.
std::string absolute(const std::string& path) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) {
        say("cannot use " + path + ": " + std::strerror(errno));
        return "";
    }
    std::string out = real;
    std::free(real);
    return out;
}

// Lays the key stream's checkpoints as far as the longest container reaches, in the
// background and at the lowest priority, so that a first read far into a large container does
// not wait for it.
class Preparer {
  public:
    Preparer(KeyStream& key, Catalog& catalog) : thread_([this, &key, &catalog] {
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19);
        std::unique_lock lock(mutex_);
        while (!stop_.load()) {
            lock.unlock();
            key.prepare(catalog.longestBody(), stop_);
            lock.lock();
            wake_.wait_for(lock, std::chrono::milliseconds(500), [this] { return stop_.load(); });
        }
    }) {}
    ~Preparer() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

  private:
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
    std::thread thread_;
};

// A mount may keep many containers open at once; each holds one descriptor.
void allowManyOpenFiles() {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

}  // namespace

int runMount(const std::string& folder, const std::string& mountpoint, bool foreground,
             const RunOptions& opt) {
    if (!isFolder(folder)) {
        say(folder + " is no folder; mount shows the containers of a folder");
        return kExitFailed;
    }
    if (!isFolder(mountpoint)) {
        say(mountpoint + " is no folder; a mount point must be an existing folder");
        return kExitFailed;
    }
    const std::string path = absolute(folder), at = absolute(mountpoint);
    if (path.empty() || at.empty()) return kExitFailed;
    // The mount would read its own folder through itself.
    if (at == path || at.rfind(path + "/", 0) == 0) {
        say("the mount point " + mountpoint + " lies in the folder " + folder +
            "; choose a folder outside it");
        return kExitFailed;
    }

    std::vector<std::string> names;
    if (!folderEntries(folder, names)) return kExitFailed;
    std::vector<std::string> containers;
    for (const std::string& name : names) {
        const std::string full = path + "/" + name;
        if (name[0] != '.' && existence(full) == Existence::File &&
            pellix::isEncryptedFile(full))
            containers.push_back(full);
    }
    if (containers.empty()) {
        say("the folder " + folder + " holds no container, so no password can be checked");
        return kExitFailed;
    }
    if (!cryptoReady()) return kExitFailed;

    Password pw;
    if (!obtainPassword(pw, opt.passwordStdin, PasswordUse::Open) ||
        !passwordInCodePage(pw, opt.encodings, PasswordUse::Open))
        return kExitFailed;
    // As the password dialog: the password is right when it opens a container of the folder.
    bool opens = false;
    for (const std::string& container : containers) {
        const pellix::EngineResult r = pellix::checkPasswordResult(container, pw.text());
        if ((opens = r.done())) break;
        sayWindowMessage(r, false, false);
    }
    if (!opens) {
        say("the password opens none of the " + std::to_string(containers.size()) +
            (containers.size() == 1 ? " container" : " containers") + " of " + folder);
        return kExitFailed;
    }

    KeyStream key;
    const bool keyed = key.open(pw.text(), pw.size());
    pw.clear();
    if (!keyed) {
        say("cannot set up the key for the mount: the cipher or the memory for it is missing");
        return kExitFailed;
    }
    Catalog catalog(folder, path, key, opt.encodings, report);
    catalog.refresh();
    allowManyOpenFiles();

    const std::string options = "ro,default_permissions,noatime,fsname=lkf,subtype=lkf,max_read=" +
                                std::to_string(kLargestRead);
    const char* argv[] = {"lkf", "-o", options.c_str()};
    fuse_args args = FUSE_ARGS_INIT(3, const_cast<char**>(argv));
    fuse_lowlevel_ops ops {};
    ops.init = opInit;
    ops.lookup = opLookup;
    ops.forget = opForget;
    ops.forget_multi = opForgetMulti;
    ops.getattr = opGetattr;
    ops.open = opOpen;
    ops.read = opRead;
    ops.release = opRelease;
    ops.opendir = opOpendir;
    ops.readdir = opReaddir;
    ops.releasedir = opReleasedir;
    ops.statfs = opStatfs;
    Mount mount(key, catalog);
    fuse_session* se = fuse_session_new(&args, &ops, sizeof ops, &mount);
    fuse_opt_free_args(&args);
    if (!se) {
        say("cannot start the file system (libfuse refused its options)");
        return kExitFailed;
    }
    if (fuse_set_signal_handlers(se) != 0) {
        fuse_session_destroy(se);
        say("cannot set up the signal handlers of the mount");
        return kExitFailed;
    }
    if (fuse_session_mount(se, at.c_str()) != 0) {
        // libfuse has said why on standard error.
        fuse_remove_signal_handlers(se);
        fuse_session_destroy(se);
        say("cannot mount on " + mountpoint + " (is /dev/fuse there, and fusermount3 installed?)");
        return kExitFailed;
    }
    say(folder + " is mounted on " + mountpoint + ": " + std::to_string(catalog.shownCount()) +
        (catalog.shownCount() == 1 ? " file" : " files") + "; fusermount3 -u " + mountpoint +
        " unmounts it");
    if (!foreground) {
        ::openlog("lkf", LOG_PID, LOG_USER);
        detached = true;
    }
    if (fuse_daemonize(foreground ? 1 : 0) != 0) {
        fuse_session_unmount(se);
        fuse_remove_signal_handlers(se);
        fuse_session_destroy(se);
        return kExitFailed;
    }
    // A lock on memory does not pass to the daemon made by fork.
    if (!(foreground ? key.locked() : key.lockAgain()))
        report("warning: the mount's memory could not be locked (ulimit -l); the key stream and "
               "plain content may reach the swap area");

    int result = 0;
    {
        Preparer preparer(key, catalog);
        fuse_loop_config* config = fuse_loop_cfg_create();
        fuse_loop_cfg_set_max_threads(config, kThreads);
        fuse_loop_cfg_set_idle_threads(config, kThreads);
        result = fuse_session_loop_mt(se, config);
        fuse_loop_cfg_destroy(config);
    }
    fuse_session_unmount(se);
    fuse_remove_signal_handlers(se);
    fuse_session_destroy(se);
    if (result < 0) {
        report("the mount on " + mountpoint + " ended with an error: " + std::strerror(-result));
        return kExitFailed;
    }
    return kExitOk;
}

}  // namespace lkf
