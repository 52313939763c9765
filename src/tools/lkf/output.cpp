// SPDX-License-Identifier: GPL-3.0-or-later
// What the pending output is on every system; the file calls and the interrupt clean-up are in
// posix/ and win32/.

#include "src/tools/lkf/output.h"

#include <cstdio>
#include <optional>
#include <vector>

#include "src/core/staged_output.h"

namespace lkf {

int syncFolder(const std::string& folder) {
    return pellix::core::syncFolder(folder.empty() ? "." : folder).error;
}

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
    // The order of syncs and names is the core's; the steps are this system's.
    class Member : public pellix::core::BatchOutput {
      public:
        Member(PendingOutput& out, bool replace) : out_(out), replace_(replace) {}
        std::uint64_t fileSystem() const override { return out_.device_; }
        bool syncWithItsFileSystem() override { return out_.syncWithItsFileSystem(); }
        int syncContent() override { return out_.syncContent(); }
        int takeName() override { return out_.takeName(replace_, false); }
        void discard() override { out_.discard(); }

      private:
        PendingOutput& out_;
        bool replace_;
    };
    std::vector<Member> members;
    members.reserve(entries.size());
    for (Entry& e : entries) members.emplace_back(*e.out, replace);
    std::vector<pellix::core::BatchOutput*> outputs;
    for (Member& m : members) outputs.push_back(&m);
    // Interrupted: nothing more takes a name, and the last discard ends the process. The hold
    // begins at the first name, once every output is synced: it spans the names, never the
    // syncs, which may take long.
    std::optional<NamingHold> naming;
    auto stop = [&naming] {
        if (!naming) naming.emplace();
        return interruptPending();
    };
    pellix::core::commitBatch(outputs, stop, [&](std::size_t i, int e) {
        told({entries[i].tag, *entries[i].out, e});
    });
}

}  // namespace lkf
