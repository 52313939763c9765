// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Checking containers without changing them: each one's clear header, its password check under
// the passwords given, and its length against what its header says. Nothing is shown or printed;
// every container gets its own result, and the front end tells them in its own words.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "src/crypto/engine.h"
#include "src/core/folder_rekey.h"

namespace pellix::core {

// The first thing found wrong with a container, in the order it is looked for.
enum class ContainerFinding {
    Fine,            // the header is whole and one of the passwords (if any) opens it
    Unreadable,      // the file cannot be opened or measured (fault)
    NotContainer,    // fewer than 4 bytes, or no magic
    HeaderCutShort,  // the file ends inside the 16 fixed bytes
    NameCutShort,    // the stored name runs past the end of the file
    NoBody,          // nothing follows the header, not even the password check
    CheckUnreadable, // no password opened it, and the last trial could not read it (fault)
    OtherPassword,   // none of the passwords opens it
};

// The body's length against the plain length the header states, once the header is whole:
// shorter or longer by lengthBy bytes. Exact once a password opened the container; without one,
// the check's length is known only to be 1 to 17 bytes, and lengthBy is the least it can be.
enum class BodyLength { AsStated, Shorter, Longer };

struct ContainerCheck {
    std::string path;
    ContainerFinding finding = ContainerFinding::Fine;
    HeaderStatus status = HeaderStatus::CannotOpen;
    ContainerHeader header;
    std::optional<std::size_t> password;  // the first of the passwords that opens it
    // Told with Fine and OtherPassword.
    BodyLength length = BodyLength::AsStated;
    std::uint64_t lengthBy = 0;
    bool lengthExact = false;
    Fault fault;  // Unreadable and CheckUnreadable: the step, the file, the system's reason
    // Whole, under a password given or without any: nothing at all is wrong.
    bool whole() const {
        return finding == ContainerFinding::Fine && length == BodyLength::AsStated;
    }
};

// Checks one container under the passwords (none: only its header and length are looked at).
ContainerCheck checkContainer(const std::string& path, const std::vector<const char*>& passwords);

// checkContainer for each path, on up to workers threads side by side; the results in the order
// of paths, the same as one at a time gives.
std::vector<ContainerCheck> checkContainers(const std::vector<std::string>& paths,
                                            const std::vector<const char*>& passwords,
                                            unsigned workers = 1);

}  // namespace pellix::core
