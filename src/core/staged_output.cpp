// SPDX-License-Identifier: GPL-3.0-or-later
#include "staged_output.h"

#include <cerrno>
#include <cstring>

#include "host.h"

namespace pellix::core {

namespace {

StageResult failed(StageStep step, const std::string& path, int error) {
    return StageResult{step, path, error ? error : EIO};
}

}  // namespace

std::string StageResult::reason() const {
    return error ? std::strerror(error) : std::string();
}

StageResult syncFile(const std::string& path) {
    int error = 0;
    std::unique_ptr<HostFile> file = host().open(path, kRead | kWrite, error);
    if (!file) return failed(StageStep::Open, path, error);
    if (file->sync() != 0) return failed(StageStep::Sync, path, errno);
    return {};
}

StageResult syncFolder(const std::string& folder) {
    if (int e = host().syncFolder(folder)) return failed(StageStep::SyncFolder, folder, e);
    return {};
}

StageResult commitName(const std::string& from, const std::string& to, bool replacing) {
    const int e = replacing ? host().replace(from, to) : host().rename(from, to);
    if (e != 0) return failed(StageStep::Rename, to, e);
    return {};
}

StageResult makeDurable(const std::string& path, const std::string& folder) {
    if (StageResult r = syncFile(path); !r) return r;
    return syncFolder(folder);
}

}  // namespace pellix::core
