// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Changing the password of a secure folder, crash-safe and resumable. While a change runs, the
// folder holds a small record (kChangeRecordName) that says a change is under way and which
// containers it has already changed, never a password: a change stopped by a cancel, a kill or a
// pulled stick leaves each container under one of the two passwords, and the record lets the
// next run, given both passwords in either order, tell which one the change was going to and
// finish it.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "src/core/folder_rekey.h"

namespace pellix::core {

inline constexpr std::string_view kChangeRecordName = ".pellixlock.change";
// The record's next text on its way to the record's name.
inline constexpr std::string_view kChangeRecordNext = ".pellixlock.change.next";

// Whether a change of password was left unfinished in the folder (a program path).
bool changeUnderWay(const std::string& folder);

struct ChangeResult {
    enum Kind {
        Done,       // every container is under the new password; no record is left
        Busy,       // another program holds the folder (holder says which); nothing was done
        Neither,    // some container opens under neither password; nothing was changed
        Same,       // both passwords are the same
        Cancelled,  // stopped by the user: unfinished, the record stays
        Failed,     // some containers could not be changed: unfinished, the record stays
    } kind = Done;
    std::string holder;
    std::optional<Fault> fault;  // the first, for Neither and Failed
    std::size_t done = 0, failed = 0, already = 0;
    // For finishChange: which of the two passwords given the change went to (0 or 1).
    int target = 1;
};

// Brings every container of the folder under newPassword, holding the folder's lock for the
// whole work; program names the holder in the lock file.
ChangeResult changePassword(const std::string& folder, const char* oldPassword,
                            const char* newPassword, const RekeyEvents& events,
                            std::string_view program);

// Finishes the change the folder's record tells of, given its two passwords in either order:
// the record tells which one it goes to. Neither when one of them opens none of the containers.
ChangeResult finishChange(const std::string& folder, const char* first, const char* second,
                          const RekeyEvents& events, std::string_view program);

}  // namespace pellix::core
