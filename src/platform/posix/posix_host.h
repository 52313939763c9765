#pragma once
// This machine as the host: C: a private per-user folder, Z: the root of the file system, and
// paths that do not start with a drive letter taken as this machine's own.

#include "folder_host.h"

namespace pellix {

class PosixHost : public FolderHost {
public:
    PosixHost();
    // The per-user folder behind C: ($XDG_DATA_HOME/pellixlock/C, created owner-only on first use).
    static std::string privateDriveFolder();
};

}  // namespace pellix
