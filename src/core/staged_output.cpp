// SPDX-License-Identifier: GPL-3.0-or-later
#include "src/core/staged_output.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "src/platform/host.h"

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

namespace {

std::mt19937_64& generator() {
    thread_local std::mt19937_64 g{std::random_device{}()};
    return g;
}

std::string pick(const char* letters, std::size_t count, std::size_t length) {
    std::uniform_int_distribution<std::size_t> choose(0, count - 1);
    std::string out;
    for (std::size_t i = 0; i < length; ++i) out += letters[choose(generator())];
    return out;
}

}  // namespace

std::string windowStagedName() {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    return ".CD" + pick(letters, sizeof letters - 1, 6) + ".part";
}

std::string lkfStagedName() {
    static const char digits[] = "0123456789abcdef";
    return ".lkf-" + pick(digits, sizeof digits - 1, 12) + ".part";
}

std::string stageNoteName(const std::string& staged) {
    const std::string suffix = ".part";
    if (staged.size() < suffix.size() ||
        staged.compare(staged.size() - suffix.size(), suffix.size(), suffix) != 0)
        return staged + ".note";
    return staged.substr(0, staged.size() - suffix.size()) + ".note";
}

StagedName claimStagedName(const std::string& folder, const std::function<std::string()>& name,
                           const std::function<int(const std::string&)>& make, int attempts) {
    for (int attempt = 0; attempt < attempts; ++attempt) {
        std::string path = folder + name();
        const int e = make(path);
        if (e == EEXIST) continue;
        if (e != 0) return {{}, e};
        return {std::move(path), 0};
    }
    return {{}, EEXIST};
}

bool commitBatch(std::span<BatchOutput* const> outputs, const std::function<bool()>& stop,
                 const std::function<void(std::size_t index, int error)>& told) {
    std::vector<int> errors(outputs.size(), 0);
    std::map<std::uint64_t, bool> syncedTogether;
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        BatchOutput& out = *outputs[i];
        bool together = false;
        if (outputs.size() > 1) {
            auto [it, first] = syncedTogether.try_emplace(out.fileSystem(), false);
            if (first) it->second = out.syncWithItsFileSystem();
            together = it->second;
        }
        if (!together) errors[i] = out.syncContent();
    }
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        if (stop && stop()) {
            // What has not taken its name yet is discarded; one whose sync failed already is.
            for (std::size_t k = i; k < outputs.size(); ++k) outputs[k]->discard();
            return false;
        }
        told(i, errors[i] ? errors[i] : outputs[i]->takeName());
    }
    return true;
}

}  // namespace pellix::core
