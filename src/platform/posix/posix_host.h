// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// This machine as the host, in the manner users of Windows programs on Linux know: C: a private
// per-user folder holding the Windows folder and its Temp folder, Z: the root of the file system,
// and the mounted media of removable disks and of USB disks on the letters D: to Y:, as Windows
// gives every USB drive a letter. C: and Z: are fixed drives, and so is a USB disk that does not
// call itself removable. Paths that do not start with a drive letter are taken as this
// machine's own.
//
// A drive letter opened as a device ("\\.\E:") reaches the disk behind that medium: SCSI
// pass-through requests go to the kernel's SCSI generic interface (SG_IO), preferably on the
// disk's sg node, which accepts vendor commands when opened for writing. Any other node (the
// disk, the partition, an sg node opened read-only) carries them only for a process with
// CAP_SYS_RAWIO; without it the kernel lets through only commands it knows to be harmless, such
// as INQUIRY, so the host sends nothing else there.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "src/platform/folder_host.h"

namespace pellix {

struct Mount {
    std::string device;      // "/dev/sdb1"
    std::string mountPoint;  // "/media/me/PELLIX"
    bool removable = true;   // the disk says so; false for a USB disk that does not
};

class PosixHost : public FolderHost {
  public:
    struct Options {
        std::string privateFolder;  // behind C:; default privateDriveFolder()
        std::string mountTable = "/proc/self/mounts";
        std::string sysBlock = "/sys/class/block";  // where the removable flags are read
        std::string devFolder = "/dev";             // where the device nodes are
        // The system calls that reach a device, so that a test can stand in for a drive. open
        // and ioctl set errno and return -1 on failure, as the system's do; null means the
        // system's own.
        std::function<int(const std::string& path, int flags)> openNode;
        std::function<int(int fd, unsigned long request, void* arg)> ioctl;
        // Where a note for the user goes; null means standard error.
        std::function<void(const std::string& text)> notice;
        // Whether the process may send any command to any node (CAP_SYS_RAWIO); null asks the
        // kernel.
        std::function<bool()> rawIo;
        // Present while the kernel's SCSI generic driver (sg) is loaded.
        std::string sysScsiGeneric = "/sys/class/scsi_generic";
    };
    PosixHost();
    explicit PosixHost(Options options);

    // $XDG_DATA_HOME/pellixlock/C (or ~/.local/share/pellixlock/C).
    static std::string privateDriveFolder();
    // $XDG_RUNTIME_DIR/pellixlock, where the named mutexes' lock files are kept.
    static std::string runtimeFolder();

    // The media now mounted on removable or USB disks, with their letters.
    std::map<char, Mount> removableDrives();

    // Parses a mount table in the format of /proc/self/mounts (octal escapes undone).
    static std::vector<Mount> parseMountTable(const std::string& text);

    // "E:" opens the disk of the medium mounted at E:; other names, and letters without a
    // removable medium (C:, Z:), are no device (ERROR_FILE_NOT_FOUND). A node the user has no
    // rights to is named once on the notice channel, and the drive is then one that does not
    // answer (ERROR_ACCESS_DENIED).
    std::unique_ptr<HostDevice> openDevice(std::string_view name, win::DWORD access,
                                           win::DWORD share, win::DWORD flags,
                                           win::DWORD& error) override;
    // The note names the node and the udev rule that opens it to the user: nothing is left for
    // the program to say.
    bool tellsAboutDeviceRights() override { return true; }

    // The device nodes that lead to the disk of the medium at a letter, best first: the disk's
    // SCSI generic node, the whole disk, the partition. Empty without a removable medium.
    std::vector<std::string> deviceNodes(char letter);

    // What the user is told when a drive's node cannot be used for lack of rights.
    static std::string rightsNotice(const std::string& node, char letter);
    // What the user is told when the drive has no SCSI generic node because sg is not loaded.
    static std::string noGenericNotice(char letter);

  protected:
    void refreshDrives() override;

  private:
    struct DeviceAccess;
    struct DiskNodes {
        std::string disk;  // kernel name of the whole disk ("sdb")
        std::vector<std::string> nodes;
        bool generic = false;  // the first node is the disk's sg node
    };
    DiskNodes diskNodes(char letter);

    // Whether the medium's disk is removable, or on USB; nullopt for neither (another bus).
    std::optional<bool> removableOrUsb(const std::string& device) const;
    // The USB ids above a disk ("0d7a", "8888"); empty when it is on no USB device.
    std::pair<std::string, std::string> usbIds(const std::string& disk) const;
    // The kernel's name of a device ("sdb1" for /dev/sdb1 or a link to it).
    static std::string kernelName(const std::string& device);
    // Whether the disk may be a Pellix drive: false only when its USB ids say otherwise.
    bool mayBePellix(const std::string& disk) const;

    Options options_;
    std::shared_ptr<DeviceAccess> access_;
    std::map<char, Mount> letters_;  // media keep their letter while they stay mounted
};

}  // namespace pellix
