// SPDX-License-Identifier: GPL-3.0-or-later
// For the tests of the folder lock across processes: takes a folder's lock and keeps it until it
// is killed.
//   lock_holder NAME FOLDER                a folder of this machine
//   lock_holder NAME PC.json FOLDER        a folder of the simulated PC described there
// Writes "held PID" (this process's number), "busy HOLDER" or "error ERRNO" on a line of its
// own to standard output; once held, it waits a minute.

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "src/platform/folder_host.h"
#include "src/platform/folder_lock.h"
#include "src/platform/native_fs.h"
#include "src/platform/sim/sim_host.h"

namespace {

// Paths go to the file system as they are given, drive letters and all.
class ThisMachine : public pellix::FolderHost {
public:
    ThisMachine() { setNativePaths(true); }
    std::optional<std::string> hostPath(std::string_view path) override {
        if (path.empty()) return std::nullopt;
        return std::string(path);
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) return 2;
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    if (argc == 3)
        pellix::installHost(std::make_unique<ThisMachine>());
    else
        pellix::installHost(pellix::SimHost::fromFile(argv[2]));
    pellix::FolderLockResult held =
        pellix::lockFolder(argv[argc - 1], argv[1], std::chrono::milliseconds(0));
    if (!held.lock) {
        if (held.busy)
            std::printf("busy %s\n", held.holder.c_str());
        else
            std::printf("error %d\n", held.error);
        return 1;
    }
    std::printf("held %llu\n", static_cast<unsigned long long>(pellix::native::processId()));
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::minutes(1));
    return 0;
}
