// SPDX-License-Identifier: GPL-3.0-or-later
// What the pending output is on every system; the file calls and the interrupt clean-up are in
// posix/ and win32/.

#include "output.h"

#include <cstdio>
#include <map>

namespace lkf {

pellix::journal::Journal& plainOutputJournal() {
    static pellix::journal::Journal journal("lkf");
    return journal;
}

void removeLeftoverPlainOutputs() {
    const pellix::journal::Journal::Swept swept = plainOutputJournal().sweep();
    if (swept.wiped > 0)
        std::fprintf(stderr,
                     "lkf: overwrote with zeros and removed %d partly decrypted file%s that an "
                     "interrupted run left\n",
                     swept.wiped, swept.wiped == 1 ? "" : "s");
}

PendingOutput::PendingOutput(std::string destination, std::string path, int fd, Content content)
    : destination_(std::move(destination)), path_(std::move(path)), fd_(fd), content_(content) {}

PendingOutput::~PendingOutput() {
    if (fd_ >= 0) discard();
}

int PendingOutput::commit(bool replace, bool syncTheFolder) {
    if (int e = syncContent()) return e;
    return takeName(replace, syncTheFolder);
}

OutputBatch::~OutputBatch() {
    discard();
}

bool OutputBatch::add(std::unique_ptr<PendingOutput> out, std::size_t tag) {
    bytes_ += out->size();
    entries_.push_back({std::move(out), tag});
    return entries_.size() >= kFiles || bytes_ >= kBytes;
}

void OutputBatch::discard() {
    // Out of the batch first: the last discard may end the process.
    std::vector<Entry> entries = std::move(entries_);
    entries_.clear();
    bytes_ = 0;
    for (Entry& e : entries) e.out->discard();
}

void OutputBatch::commit(bool replace, const std::function<void(const Done&)>& told) {
    std::vector<Entry> entries = std::move(entries_);
    entries_.clear();
    bytes_ = 0;
    // The first output of a file system was opened first, so its sync reports every failure
    // since; where it fails, which files that concerns is not known, so each is synced on its
    // own, and only those that fail are lost. An output alone is synced on its own too.
    std::vector<int> errors(entries.size(), 0);
    std::map<std::uint64_t, bool> syncedTogether;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        PendingOutput& out = *entries[i].out;
        bool together = false;
        if (entries.size() > 1) {
            auto [it, first] = syncedTogether.try_emplace(out.device_, false);
            if (first) it->second = out.syncWithItsFileSystem();
            together = it->second;
        }
        if (!together) errors[i] = out.syncContent();
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        PendingOutput& out = *entries[i].out;
        if (interruptPending()) {
            // Nothing more takes a name; the last discard ends the process.
            for (std::size_t k = i; k < entries.size(); ++k) entries[k].out->discard();
            return;
        }
        int e = errors[i] ? errors[i] : out.takeName(replace, false);
        told({entries[i].tag, out, e});
    }
}

}  // namespace lkf
