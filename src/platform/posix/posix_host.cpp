#include "posix_host.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

namespace pellix {

std::string PosixHost::privateDriveFolder() {
    std::filesystem::path base;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
        base = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home)
        base = std::filesystem::path(home) / ".local" / "share";
    else
        base = "/tmp";
    return (base / "pellixlock" / "C").string();
}

PosixHost::PosixHost() {
    setNativePaths(true);
    // Windows NT family: the registry and the temporary folder follow its rules.
    setVersion(0x0105);
    std::string c = privateDriveFolder();
    std::error_code ec;
    std::filesystem::create_directories(c, ec);
    ::chmod(c.c_str(), 0700);
    setDrive('C', Drive{c, std::nullopt, false});
    setDrive('Z', Drive{"/", std::nullopt, false});
    addRegistryKey(win::HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows NT\\CurrentVersion");
    setRegistryString(win::HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows NT\\CurrentVersion",
                      "SystemRoot", "C:\\WINDOWS");
}

}  // namespace pellix
