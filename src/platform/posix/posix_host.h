#pragma once
// This machine as the host, in the manner users of Windows programs on Linux know: C: a private
// per-user folder holding the Windows folder and its Temp folder, Z: the root of the file system,
// and the mounted removable media on the letters D: to Y:. Paths that do not start with a drive
// letter are taken as this machine's own.

#include <map>
#include <string>

#include "folder_host.h"

namespace pellix {

struct Mount {
    std::string device;      // "/dev/sdb1"
    std::string mountPoint;  // "/media/me/PELLIX"
};

class PosixHost : public FolderHost {
public:
    struct Options {
        std::string privateFolder;               // behind C:; default privateDriveFolder()
        std::string mountTable = "/proc/self/mounts";
        std::string sysBlock = "/sys/class/block";  // where the removable flags are read
    };
    PosixHost();
    explicit PosixHost(Options options);

    // $XDG_DATA_HOME/pellixlock/C (or ~/.local/share/pellixlock/C).
    static std::string privateDriveFolder();
    // $XDG_RUNTIME_DIR/pellixlock, where the named mutexes' lock files are kept.
    static std::string runtimeFolder();

    // The removable media now mounted, with their letters; for the device layer and tests.
    std::map<char, Mount> removableDrives();

    // Parses a mount table in the format of /proc/self/mounts (octal escapes undone).
    static std::vector<Mount> parseMountTable(const std::string& text);

protected:
    void refreshDrives() override;

private:
    bool isRemovable(const std::string& device) const;

    Options options_;
    std::map<char, Mount> letters_;  // media keep their letter while they stay mounted
};

}  // namespace pellix
