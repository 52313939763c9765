// SPDX-License-Identifier: GPL-3.0-or-later
#include "src/core/folder_verify.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

namespace pellix::core {

namespace {

// The longest name checked: the window restores none of 512 bytes or more.
constexpr std::size_t kMostNameBytes = 511;

// An error of 0 becomes EIO, so a failure that left no errno still gets a failure's text.
std::string reasonOf(int error) {
    return std::strerror(error ? error : EIO);
}

}  // namespace

// The findings go from the outside in, and each early return leaves the length fields at their
// defaults. Only Fine and OtherPassword reach the length comparison at the end.
ContainerCheck checkContainer(const std::string& path, const std::vector<const char*>& passwords) {
    ContainerCheck c;
    c.path = path;
    // Cleared first and copied right after the call, so that neither an older error nor a later
    // call's is given as the reason.
    errno = 0;
    c.status = readContainerHeader(path, c.header, kMostNameBytes);
    const int opened = errno;
    switch (c.status) {
        case HeaderStatus::CannotOpen:
            c.finding = ContainerFinding::Unreadable;
            c.fault = {Step::Read, path, reasonOf(opened)};
            return c;
        case HeaderStatus::NotContainer:
            c.finding = ContainerFinding::NotContainer;
            return c;
        // Truncated goes on too: the size below tells whether the fixed bytes or the name were
        // cut.
        default:
            break;
    }
    const std::uint64_t size = c.header.fileSize;
    if (size < kHeaderFixedSize) {
        c.finding = ContainerFinding::HeaderCutShort;
        return c;
    }
    const std::uint64_t bodyAt = kHeaderFixedSize + std::uint64_t{c.header.nameLength};
    if (c.status == HeaderStatus::Truncated || bodyAt > size) {
        c.finding = ContainerFinding::NameCutShort;
        return c;
    }
    // Cannot wrap below zero, as bodyAt > size has returned above.
    const std::uint64_t body = size - bodyAt;
    if (body == 0) {
        c.finding = ContainerFinding::NoBody;
        return c;
    }

    std::optional<std::uint64_t> check;  // bytes of the password check, once known
    if (!passwords.empty()) {
        EngineResult last;
        for (std::size_t i = 0; i < passwords.size(); ++i) {
            last = checkPasswordResult(path, passwords[i]);
            if (last.done()) {
                c.password = i;
                std::size_t n = 0;
                while (passwords[i] && n < kMaxPasswordBytes && passwords[i][n]) ++n;
                // One byte more than the password's counted length: "abc" gives 4, a null or empty
                // password 1, and 20 characters stop at the limit and give 17.
                check = 1 + n;
                break;
            }
        }
        if (!c.password) {
            if (last.outcome == EngineOutcome::IoFailure) {
                c.finding = ContainerFinding::CheckUnreadable;
                c.fault = {Step::Read, last.path, last.reason, last};
                return c;
            }
            // No return here: the length is still compared, with the check's size left open.
            c.finding = ContainerFinding::OtherPassword;
        }
    }

    // Without a password only the length of the check is unknown: it has 1 to 17 bytes.
    const std::uint64_t plain = c.header.plainLength;
    // With a plain length of 100 and no password known, bodies of 101 to 117 bytes pass; 95 is
    // Shorter by 6 and 120 is Longer by 3.
    const std::uint64_t fewest = check ? *check : 1;
    const std::uint64_t most = check ? *check : 1 + kMaxPasswordBytes;
    c.lengthExact = check.has_value();
    if (body < plain + fewest) {
        c.length = BodyLength::Shorter;
        c.lengthBy = plain + fewest - body;
    } else if (plain != kPlainLengthUnknown && body > plain + most) {
        c.length = BodyLength::Longer;
        c.lengthBy = body - plain - most;
    }
    return c;
}

std::vector<ContainerCheck> checkContainers(const std::vector<std::string>& paths,
                                            const std::vector<const char*>& passwords,
                                            unsigned workers) {
    std::vector<ContainerCheck> results(paths.size());
    // No more threads than paths; an empty list brings this to 0 and takes the plain loop below.
    if (workers > paths.size()) workers = static_cast<unsigned>(paths.size());
    if (workers <= 1) {
        for (std::size_t i = 0; i < paths.size(); ++i)
            results[i] = checkContainer(paths[i], passwords);
        return results;
    }
    // Each result has its own slot and its own reason, so the workers share nothing but the
    // next index.
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        // fetch_add gives each index to one worker only. With 3 paths and 2 workers, 0, 1 and 2
        // are handed out, then 3 and 4 end the two loops.
        for (std::size_t i; (i = next.fetch_add(1)) < paths.size();)
            results[i] = checkContainer(paths[i], passwords);
    };
    std::vector<std::thread> threads;
    threads.reserve(workers);
    for (unsigned w = 0; w < workers; ++w) threads.emplace_back(work);
    // The workers hold references to results, next and the arguments, so all must have ended
    // before the return.
    for (std::thread& t : threads) t.join();
    return results;
}

}  // namespace pellix::core
