// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What a mount shows: the containers of the secure folder that open under the password, each
// under its stored name, judged by the rules of decrypting into a folder. The folder is looked
// at again when what was seen is older than a fifth of a second and somebody asks; a file whose
// identity, size and times have not changed is not judged again. Each file left out is told
// once (once more when it changes), on the reporter.

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "src/tools/lkf/encodings.h"

namespace lkf {

class KeyStream;

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modified = 0;  // nanoseconds
    std::int64_t changed = 0;
    bool operator==(const FileIdentity&) const = default;
};
FileIdentity identityOf(const struct stat& st);

// One container as the mount shows it.
struct ShownFile {
    std::uint64_t inode = 0;      // the mount's, never used again for another file
    std::string hostName;         // its name in the secure folder
    std::string name;             // the name shown
    FileIdentity identity;
    struct stat attributes {};    // as the mount tells them
    std::uint64_t contentAt = 0;  // where the plain content begins in the container
    std::uint64_t checkLength = 0;  // the password check's bytes at the start of the body
    std::uint64_t plainSize = 0;  // the header's plain length
    bool whole = false;           // the container holds all of it
};

class Catalog {
  public:
    using Reporter = std::function<void(const std::string&)>;
    static constexpr std::chrono::milliseconds kFreshFor{200};

    // folder: as typed (for messages); path: the same, absolute.
    Catalog(std::string folder, std::string path, const KeyStream& key, const Encodings& enc,
            Reporter report);

    // Looks at the folder again if what was seen is older than kFreshFor (or at once after
    // markStale).
    void refresh();
    void markStale();

    // The file shown under name, counted as looked up (the kernel holds it until it forgets).
    std::shared_ptr<const ShownFile> lookup(const std::string& name);
    // The file of an inode the kernel holds, current or not.
    std::shared_ptr<const ShownFile> byInode(std::uint64_t inode);
    void forget(std::uint64_t inode, std::uint64_t count);
    std::vector<std::shared_ptr<const ShownFile>> listing();
    struct stat folderAttributes();
    // The longest container body among those shown, for laying the key stream's checkpoints.
    std::uint64_t longestBody();
    std::size_t shownCount();
    const std::string& path() const { return path_; }

  private:
    struct Judged {
        FileIdentity identity;
        std::shared_ptr<ShownFile> file;  // null when left out
        std::string reason;               // why it is left out
    };
    void scan();
    Judged judge(const std::string& name, const struct stat& st);
    void tell(const std::string& hostName, const std::string& reason);

    std::string folder_, path_;
    const KeyStream& key_;
    Encodings enc_;
    Reporter report_;

    std::mutex mutex_;
    std::chrono::steady_clock::time_point seen_{};
    bool stale_ = true;
    struct stat folderStat_ {};
    std::map<std::string, Judged> judged_;                     // by host name
    std::map<std::string, std::shared_ptr<ShownFile>> shown_;  // by name shown
    std::map<std::uint64_t, std::shared_ptr<ShownFile>> held_;  // inodes the kernel holds
    std::map<std::uint64_t, std::uint64_t> lookups_;
    std::map<std::string, std::string> told_;  // host name -> what was said of it
    std::uint64_t nextInode_ = 2;
};

}  // namespace lkf
