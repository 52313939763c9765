// SPDX-License-Identifier: GPL-3.0-or-later
#include "src/filelist/wipe.h"

#include <new>
#include <span>

#include "src/platform/crt_files.h"
#include "src/platform/host.h"

namespace pellix {

WipeBlock obtainWipeBlock() {
    return WipeBlock(new (std::nothrow) unsigned char[kWipeBlockSize]);
}

int openForWipe(const std::string& path) {
    return crt::open(path, kWrite);
}

WipeOutcome wipeFile(int fd, WipeBlock block, const std::string& path,
                     const WipeProgress& progress) {
    return core::wipeAndRemove(crt::take(fd), path,
                               std::span<unsigned char>(block.get(), kWipeBlockSize), progress);
}

}  // namespace pellix
