// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The one seam between the program and the machine it runs on. Every Windows call and every C
// run-time file call of the program forwards to the process's Host; tests install a simulated PC,
// the program installs this machine.

#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/platform/win_types.h"

namespace pellix {

// Flags for Host::open; errors are errno values.
inline constexpr unsigned kRead = 1u << 0;
inline constexpr unsigned kWrite = 1u << 1;
inline constexpr unsigned kCreate = 1u << 2;     // create when missing
inline constexpr unsigned kTruncate = 1u << 3;   // empty an existing file
inline constexpr unsigned kExclusive = 1u << 4;  // fail when the name exists (with kCreate)
inline constexpr unsigned kNoFollow = 1u << 5;   // never follow a symbolic link in the last part
inline constexpr unsigned kOwnerOnly = 1u << 6;  // a created file is for its owner only

class HostFile {
public:
    virtual ~HostFile() = default;
    // Both return the count moved, or -1 with errno set.
    virtual std::int64_t read(void* data, std::size_t size) = 0;
    virtual std::int64_t write(const void* data, std::size_t size) = 0;
    // whence as for lseek; returns the new offset or -1.
    virtual std::int64_t seek(std::int64_t offset, int whence) = 0;
    // Forces written data to the disk; 0 or -1.
    virtual int sync() = 0;
    // Starts writing a range of the file's written data to the device without waiting for it, so
    // that a later sync finds little left to do. Only a hint: a host without such a call does
    // nothing.
    virtual void startWriteback(std::int64_t /*offset*/, std::int64_t /*length*/) {}
    // The system's words for why the last failed call failed, when they say more than errno's
    // ("There is not enough space on the disk."); empty otherwise.
    virtual std::string failureReason() const { return {}; }
};

struct FileInfo {
    std::string name;  // last component, as listed
    bool directory = false;
    bool hidden = false;
    bool readOnly = false;
    bool system = false;
    // A FIFO, socket or device node (or a link to one): never a file, whatever its name says.
    // Listings leave such entries out and opens, moves and deletes refuse them.
    bool special = false;
    std::uint64_t size = 0;
};

// Which file or folder a path leads to, links followed. Two paths with the same identity reach
// the same thing however they are spelt: another drive letter on the same folder, a linked
// folder, a hard link.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t node = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The errno of an open, move or delete refused because the path leads to no regular file or
// folder (FileInfo::special).
inline constexpr int kNotAFileError = EINVAL;

// ---- Devices, libraries, named objects and time

// An open device ("\\.\E:", "\\.\TVQMXPRT"). Requests come in the shape of DeviceIoControl,
// code and raw buffers, so that a host can hand them on to a real driver (SCSI generic on Linux)
// as well as answer them itself. Input and output may be the same buffer.
class HostDevice {
public:
    virtual ~HostDevice() = default;
    // ERROR_SUCCESS or a Windows error code; returned is the count written to out.
    virtual win::DWORD control(win::DWORD code, const void* in, win::DWORD inSize, void* out,
                               win::DWORD outSize, win::DWORD& returned) = 0;
};

// A loaded library. Its entry points stay valid while the library is loaded.
class HostLibrary {
public:
    virtual ~HostLibrary() = default;
    virtual win::FARPROC procAddress(std::string_view name) = 0;  // null when missing
};

// A handle on a named mutex. The mutex exists while any handle on it, in any process on the same
// machine, is open; ownership and waiting are not offered, since nothing waits on it.
class HostMutex {
public:
    virtual ~HostMutex() = default;
};

// A folder's lock, held by this process while the object lives: one writer at a time in a folder,
// whichever program it is. Letting go removes the lock file, so a folder holds none of it once
// its writers are done; a process that dies lets go of the lock too, and the file it leaves is
// taken over by the next writer.
class HostFolderLock {
public:
    virtual ~HostFolderLock() = default;
};

// What kind of drive a letter stands for, as Windows tells it (GetDriveTypeA). None: no drive
// at that letter; Unknown: a drive the system cannot say the kind of.
enum class DriveKind { None, Removable, Fixed, Network, CdRom, RamDisk, Unknown };

class Host {
public:
    virtual ~Host() = default;

    // The value of GetVersion: low byte major, next byte minor.
    virtual win::DWORD version() = 0;

    // The ANSI code page (GetACP) in which every string of the program is held.
    virtual win::UINT ansiCodePage() { return 1252; }
    // Whether a file name (one component, in the program's code page) can name a file here. A
    // listed name holds '?' for each character of the host's name that the code page has no
    // counterpart for, and such a name reaches no file; nor do bytes that form no character of
    // the code page. Windows allows neither '?' nor '*' in a name.
    virtual bool nameUsable(std::string_view name) {
        return name.find_first_of("?*") == std::string_view::npos;
    }

    // Whether the system cannot take a program path in any form: one of its components is longer
    // than the system's names may be, or the whole longer than its paths.
    virtual bool pathTooLong(std::string_view path) {
        (void)path;
        return false;
    }

    // Bit 0 is A:, bit 25 is Z:.
    virtual win::DWORD logicalDrives() = 0;
    // The kind of drive at a letter (A to Z, either case); None for a letter without a drive.
    virtual DriveKind driveKind(char drive) = 0;

    // The host folder that holds a program path, or nothing when the path names no reachable
    // place (unknown drive, drive without medium).
    virtual std::optional<std::string> hostPath(std::string_view programPath) = 0;

    // Free bytes on a drive (letter A to Z), nothing when it cannot be measured.
    virtual std::optional<std::uint64_t> freeSpace(char drive) = 0;

    // Files and folders on program paths. Errors come back as errno values. Only regular files
    // open, and an open never waits (a FIFO, a device): those are refused with kNotAFileError.
    virtual std::unique_ptr<HostFile> open(std::string_view path, unsigned flags, int& error) = 0;
    // open, with the system's words for a refusal when they say more than errno's ("it is a
    // FIFO, not a regular file"); reason stays empty otherwise.
    virtual std::unique_ptr<HostFile> openTelling(std::string_view path, unsigned flags,
                                                  int& error, std::string& reason) {
        (void)reason;
        return open(path, flags, error);
    }
    virtual int remove(std::string_view path) = 0;  // 0 or errno
    // Never replaces an existing destination (as MoveFile).
    virtual int rename(std::string_view from, std::string_view to) = 0;
    // Takes the destination's place in one step, whether or not a file of that name exists
    // (rename(2); MoveFileEx with MOVEFILE_REPLACE_EXISTING). Refuses a read-only or folder
    // destination, as Windows does, and never copies across file systems.
    virtual int replace(std::string_view from, std::string_view to) = 0;
    virtual int makeDirectory(std::string_view path) = 0;
    virtual int removeDirectory(std::string_view path) = 0;
    virtual std::optional<FileInfo> info(std::string_view path) = 0;
    // The entries of a folder (no "." or ".."), in the order the file system returns them; files
    // and folders only, never special entries.
    virtual std::optional<std::vector<FileInfo>> list(std::string_view folder) = 0;
    // Nothing when the path reaches nothing.
    virtual std::optional<FileIdentity> identity(std::string_view path) = 0;
    // Forces a folder's entries to the disk, so that a name a file has just taken survives a
    // power loss or a pulled drive; 0 or errno.
    virtual int syncFolder(std::string_view folder) = 0;

    // Takes the writer's lock on a folder without waiting, through the lock file
    // kFolderLockName (folder_lock.h) in it, and leaves holder there, a few lines that tell who
    // holds it. Null when it cannot be had, with error EWOULDBLOCK when another process holds it
    // (heldBy: what its lock file says, "" when it has said nothing yet), or the errno of why the
    // lock file cannot be made or opened (a folder that is missing or cannot be written).
    virtual std::unique_ptr<HostFolderLock> lockFolder(std::string_view folder,
                                                       const std::string& holder,
                                                       std::string& heldBy, int& error) = 0;

    // Registry: a key that exists, and a string value under it.
    virtual bool registryKeyExists(win::HKEY root, std::string_view key) = 0;
    virtual std::optional<std::string> registryString(win::HKEY root, std::string_view key,
                                                      std::string_view value) = 0;

    // The current folder the system remembers for a drive ("E:\" when none was set).
    virtual std::string currentFolder(char drive) = 0;
    virtual void setCurrentFolder(char drive, std::string_view folder) = 0;

    // Devices. name is the part after "\\.\" ("E:", "TVQMXPRT"); access, share and flags as
    // CreateFileA takes them. Null with a Windows error code when the device cannot be opened.
    virtual std::unique_ptr<HostDevice> openDevice(std::string_view name, win::DWORD access,
                                                   win::DWORD share, win::DWORD flags,
                                                   win::DWORD& error) = 0;
    // Whether the host itself tells the user, in its own terms, when the system refuses a device
    // for lack of rights (ERROR_ACCESS_DENIED from openDevice or a request), so that the program
    // need not. Windows tells nothing of the kind: the program says what to do.
    virtual bool tellsAboutDeviceRights() { return false; }
    // A library by the name LoadLibraryA is given. Loading one library again may hand out the
    // same object; the caller counts the loads.
    virtual std::shared_ptr<HostLibrary> loadLibrary(std::string_view name, win::DWORD& error) = 0;

    // Named mutexes. openMutex fails with ERROR_FILE_NOT_FOUND when none of that name exists;
    // createMutex opens an existing one too and then sets error to ERROR_ALREADY_EXISTS.
    virtual std::unique_ptr<HostMutex> openMutex(std::string_view name, win::DWORD& error) = 0;
    virtual std::unique_ptr<HostMutex> createMutex(std::string_view name, win::DWORD& error) = 0;

    // The user's default key container of the cryptographic service. Windows keeps it in the
    // user's profile; a fresh profile has none, and CryptAcquireContextA with flags 0 fails with
    // NTE_BAD_KEYSET until an acquire with CRYPT_NEWKEYSET has made it. The stand-in for the
    // service keeps no keys in it, only the fact that it was made; Windows' own service keeps
    // it itself and asks nothing here.
    virtual bool defaultKeyContainerExists() = 0;
    virtual bool makeDefaultKeyContainer() = 0;

    // Sleep. A simulated PC may run its own clock, so that waits for devices cost no real time.
    virtual void sleep(win::DWORD milliseconds) = 0;
    // Milliseconds on the PC's clock since some moment of its own, for measuring how long things
    // take (GetTickCount). Here: the machine's steady clock.
    virtual std::uint64_t tickCount();
};

// The process's host. Installing one replaces the previous; the default is none, and using the
// layer without a host is a programming error that aborts.
Host& host();
bool hostInstalled();
Host* installHost(std::unique_ptr<Host> next);  // returns the new host
std::unique_ptr<Host> takeHost();               // removes the host, for tests that restore

// Program path helpers shared by the hosts.
// "e:\a\b" -> 'E'; 0 when the path does not start with a drive letter and a colon.
char driveOf(std::string_view programPath);
// The components after "X:", split on backslashes and slashes, empty ones dropped; the path is
// in code page cp, where the second byte of a double-byte character is no separator.
std::vector<std::string> pathComponents(std::string_view programPath, unsigned cp);

}  // namespace pellix
