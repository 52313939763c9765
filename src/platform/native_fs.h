// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What a folder host asks of the file system it stands on, in that system's own paths (host
// paths, UTF-8 text on every system). One implementation per system: posix/ for Linux, win32/
// for Windows. Errors are errno values, as the Host seam reports them.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "src/platform/host.h"

namespace pellix::native {

// A path in the system's ANSI code page, as the command line gives it to a program of the -A calls
// (lkf.exe), as a host path. POSIX has no such code page: its paths are host paths already.
std::string fromAnsiPath(const std::string& ansiPath);

// The character that separates the parts of a host path.
char separator();
// The folder that holds a host path ("." when the path has no folder part).
std::string parentOf(const std::string& hostPath);
// Whether the system cannot take a host path in any form: a component longer than its names may
// be (255 bytes here, 255 UTF-16 units on Windows), or the whole longer than its paths.
bool pathTooLong(const std::string& hostPath);

// Opens a file with the host flags (kRead ...). A folder is never opened as a file (EISDIR), and
// nothing but a regular file is (kNotAFileError); the open never waits (a FIFO, a device).
std::unique_ptr<HostFile> openFile(const std::string& hostPath, unsigned flags, int& error);
// Removes a file or a link; refuses a special entry (Entry::special) itself.
int removeFile(const std::string& hostPath);
// Never replaces an existing destination; across file systems the file is copied and then
// removed. A special entry is never moved.
int renameNoReplace(const std::string& from, const std::string& to);
#if !defined(_WIN32)
// The names in a folder, read in one go, for a caller that would otherwise look up many names
// there that are mostly missing: each such look-up waits for the folder's lock, where a listing
// of the folder is one pass. Given only where a name not listed is surely missing (a file system
// that tells names apart by their bytes alone, no case-insensitive folder, one this process may
// look into) and the folder holds at most limit entries; nothing otherwise.
std::optional<std::unordered_set<std::string>> namesOfFolder(const std::string& hostPath,
                                                             std::size_t limit);
// Why nothing may be moved into the folder of hostPath, as renameNoReplace refuses it (EACCES for
// a read-only folder, for root too); 0 when it may. For a caller that names a file there itself.
int folderRefusal(const std::string& hostPath);
#endif
// Takes the destination's place in one step; refuses a folder, read-only or special
// destination, and never moves a special entry.
int replaceFile(const std::string& from, const std::string& to);
int makeDirectory(const std::string& hostPath);
int removeDirectory(const std::string& hostPath);

struct Entry {
    std::string name;  // last component; empty for stat
    bool directory = false;
    bool readOnly = false;
    bool hidden = false;  // the system's own attribute, where it has one
    bool system = false;
    bool special = false;  // a FIFO, socket or device node (links followed): no file
    std::uint64_t size = 0;
};
// Follows links; nothing when the path names nothing reachable.
std::optional<Entry> stat(const std::string& hostPath);
// What an entry is, for what a program may do with it and for its messages. Windows shows no
// link apart from its target, nor sockets or block devices.
enum class EntryKind { File, Folder, Link, Fifo, Socket, CharacterDevice, BlockDevice, Unknown };
struct Look {
    EntryKind kind = EntryKind::Unknown;
    std::uint64_t size = 0;      // a file's (or a link's own) bytes
    std::uint64_t device = 0;    // which file it is: device and inode on POSIX; 0 on Windows
    std::uint64_t node = 0;
    std::int64_t modified = 0;   // last write in nanoseconds on POSIX; 0 on Windows
};
// Looks at the entry a path names without opening it, so that neither a FIFO nor a device can
// hang or be changed by the look. followLinks false: a link is looked at itself. A folder may be
// named with a trailing separator. Nothing, with error (an errno value), when nothing is there or
// it cannot be reached.
std::optional<Look> lookAt(const std::string& hostPath, bool followLinks, int& error);
// The longest name, in bytes (characters on Windows), that the file system of a folder takes.
std::size_t longestNameIn(const std::string& hostFolder);

// The entries of a folder (no "." or ".."), in the order the file system returns them; entries
// that cannot be looked at (dangling links) are left out.
std::optional<std::vector<Entry>> listFolder(const std::string& hostPath);

// Which file or folder the path reaches, links followed (device and inode on POSIX).
std::optional<FileIdentity> identity(const std::string& hostPath);
// Forces a folder's entries to the disk; 0 or errno.
int syncFolder(const std::string& hostPath);

// Bytes free for the caller on the file system that holds the folder.
std::optional<std::uint64_t> freeBytes(const std::string& hostPath);

// A lock file: shared and exclusive locks that go with the open file, so that a process that
// ends lets go of them.
class LockFile {
public:
    virtual ~LockFile() = default;
    // 0, EWOULDBLOCK when wait is false and another holder stands in the way, or errno.
    virtual int lock(bool exclusive, bool wait) = 0;
};
// Where the stand-in for the cryptographic service marks the user's default key container as
// made: in the user's own configuration folder, so that it is made once per user, as in a
// Windows profile. "" where the system's own service keeps its containers.
std::string userKeyContainerMarker();

// Creates the file when it is missing (owner only).
std::unique_ptr<LockFile> openLockFile(const std::string& hostPath, int& error);

// One try at a folder's lock file (Host::lockFolder), made when missing: hidden, readable by
// everyone (it holds who holds it and nothing else), never opened through a link or as anything
// but a regular file. A file there that says something other than holder's first line is
// somebody else's and is left alone (EEXIST). Held, the file says holder, and letting go removes
// it. A lock file that its holder removed while this try opened it is tried afresh.
std::unique_ptr<HostFolderLock> takeFolderLockFile(const std::string& hostPath,
                                                   const std::string& holder, std::string& heldBy,
                                                   int& error);

// This process's number, as the system's tools show it.
std::uint64_t processId();

}  // namespace pellix::native
