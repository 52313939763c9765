// SPDX-License-Identifier: GPL-3.0-or-later
// On Windows the journal notes nothing and sweeps nothing. The work files there are made in
// folders whose access list the user's profile or the drive gives them, and telling a dead run's
// file from a live one's, and the user's own from another's, needs the handle calls for file
// identity and owner (GetFileInformationByHandle, GetSecurityInfo) that this layer does not use
// yet; a sweep that guessed could wipe a file it should not.

#include "src/platform/plain_journal.h"

namespace pellix::journal {

namespace {

class NothingNoted : public Tracked {
public:
    void gone() override {}
};

}  // namespace

std::string stateFolder() { return {}; }

Journal::Journal(std::string kind, std::string folder)
    : kind_(std::move(kind)), folder_(std::move(folder)) {}

std::string Journal::folder() const { return {}; }
std::string Journal::path() const { return {}; }

int Journal::track(const std::string&, const std::function<int()>& create,
                   std::unique_ptr<Tracked>& tracked) {
    tracked = std::make_unique<NothingNoted>();
    return create();
}

Journal::Swept Journal::sweep() { return {}; }

}  // namespace pellix::journal
