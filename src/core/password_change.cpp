// SPDX-License-Identifier: GPL-3.0-or-later
#include "src/core/password_change.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "src/platform/dbcs.h"
#include "src/crypto/engine.h"
#include "src/platform/folder_lock.h"
#include "src/platform/host.h"

namespace pellix::core {

namespace {

constexpr std::string_view kRecordTitle = "PellixLock password change";

std::string nameOf(const std::string& path) {
    const std::size_t at = dbcs::findLastOf(host().ansiCodePage(), path, "\\");
    return at == std::string::npos ? path : path.substr(at + 1);
}

// A name in the record: control bytes (a tab or a line break would end its field) and '%' as
// "%xx", so that every name is one field whatever the file system allowed in it.
std::string recorded(const std::string& name) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (const char ch : name) {
        const auto b = static_cast<unsigned char>(ch);
        if (b < 0x20 || b == 0x7F || ch == '%') {
            out += '%';
            out += digits[b >> 4];
            out += digits[b & 15];
        } else {
            out += ch;
        }
    }
    return out;
}

std::string fromRecord(const std::string& field) {
    auto value = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '%' && i + 2 < field.size() && value(field[i + 1]) >= 0 &&
            value(field[i + 2]) >= 0) {
            out += static_cast<char>(value(field[i + 1]) * 16 + value(field[i + 2]));
            i += 2;
        } else {
            out += field[i];
        }
    }
    return out;
}

struct Record {
    std::vector<std::string> lines;  // after the title
};

std::optional<Record> readRecord(const std::string& folder) {
    int error = 0;
    auto file = host().open(joinProgramPath(folder, std::string(kChangeRecordName)), kRead, error);
    if (!file) return std::nullopt;
    std::string text;
    char buffer[4096];
    for (std::int64_t got; (got = file->read(buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(got));
    Record record;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        // A line cut short by a crash tells nothing.
        if (end == std::string::npos) break;
        record.lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    if (!record.lines.empty() && record.lines.front() == kRecordTitle)
        record.lines.erase(record.lines.begin());
    return record;
}

bool writeAll(HostFile& file, const std::string& text) {
    return file.write(text.data(), text.size()) == static_cast<std::int64_t>(text.size()) &&
           file.sync() == 0;
}

// The record's whole text, put in its place in one step.
int writeRecord(const std::string& folder, const std::string& lines) {
    const std::string next = joinProgramPath(folder, std::string(kChangeRecordNext));
    int error = 0;
    auto file = host().open(next, kWrite | kCreate | kTruncate | kOwnerOnly, error);
    if (!file) return error;
    if (!writeAll(*file, std::string(kRecordTitle) + "\n" + lines)) {
        error = errno ? errno : EIO;
        file.reset();
        host().remove(next);
        return error;
    }
    file.reset();
    if ((error = host().replace(next, joinProgramPath(folder, std::string(kChangeRecordName)))))
        return error;
    return host().syncFolder(folder);
}

bool appendRecord(const std::string& folder, const std::string& line) {
    int error = 0;
    auto file = host().open(joinProgramPath(folder, std::string(kChangeRecordName)), kWrite, error);
    return file && file->seek(0, SEEK_END) >= 0 && writeAll(*file, line + "\n");
}

// The container the record shows to have been changed already, if any: one it says is done,
// or the one whose copy was about to take its name and is gone, having taken it.
std::optional<std::string> changedAlready(const std::string& folder, const Record& record) {
    for (auto it = record.lines.rbegin(); it != record.lines.rend(); ++it) {
        const std::string& line = *it;
        if (line.rfind("done ", 0) == 0) {
            const std::string path = joinProgramPath(folder, fromRecord(line.substr(5)));
            if (host().info(path)) return path;
        }
    }
    for (auto it = record.lines.rbegin(); it != record.lines.rend(); ++it) {
        const std::string& line = *it;
        if (line.rfind("dropped ", 0) == 0) return std::nullopt;
        if (line.rfind("staging ", 0) != 0) continue;
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        const std::string path = joinProgramPath(folder, fromRecord(line.substr(8, tab - 8)));
        const std::string staged = joinProgramPath(folder, fromRecord(line.substr(tab + 1)));
        if (!host().info(staged) && host().info(path)) return path;
        return std::nullopt;
    }
    return std::nullopt;
}

ChangeResult runChange(const std::string& folder, const char* oldPassword, const char* newPassword,
                       const RekeyEvents& given) {
    ChangeResult result;
    const FolderContainers found = listContainers(folder);
    if (found.fault) {
        result.kind = ChangeResult::Failed;
        result.fault = found.fault;
        return result;
    }
    auto files = hostRekeyFiles();
    const RekeyPlan plan = planRekey(found.containers, oldPassword, newPassword, *files);
    result.already = plan.already;
    if (!plan.neither.empty()) {
        result.kind = ChangeResult::Neither;
        result.fault = plan.neither.front();
        return result;
    }
    // A fresh record that names one container already under the new password, if there is one:
    // what tells the direction of the change should it be stopped before its first commit.
    if (const int e =
            writeRecord(folder, plan.underNew ? "done " + recorded(nameOf(*plan.underNew)) + "\n"
                                              : std::string())) {
        result.kind = ChangeResult::Failed;
        result.fault = Fault{Step::Record, joinProgramPath(folder, std::string(kChangeRecordName)),
                             std::strerror(e)};
        return result;
    }
    // The folder's lock is held: no live writer owns these.
    for (const std::string& path : found.leftovers) host().remove(path);

    RekeyEvents events = given;
    events.committing = [&](const std::string& container, const std::string& staged) {
        return appendRecord(folder, "staging " + recorded(nameOf(container)) + "\t" +
                                        recorded(nameOf(staged))) &&
               (!given.committing || given.committing(container, staged));
    };
    events.committed = [&](const std::string& container) {
        appendRecord(folder, "done " + recorded(nameOf(container)));
        if (given.committed) given.committed(container);
    };
    events.dropped = [&](const std::string& container) {
        appendRecord(folder, "dropped " + recorded(nameOf(container)));
        if (given.dropped) given.dropped(container);
    };
    // One container at a time: the window's progress box and its Cancel live on the calling
    // thread, in the engine's hook of that thread, which workers would not reach.
    const RekeyResult rekeyed = rekeyContainers(plan, oldPassword, newPassword, *files, events);
    result.done = rekeyed.done;
    result.failed = rekeyed.failed;
    result.fault = rekeyed.firstFault;
    if (rekeyed.outcome == Outcome::Cancelled) {
        result.kind = ChangeResult::Cancelled;
        return result;
    }
    if (rekeyed.outcome == Outcome::Failed) {
        result.kind = ChangeResult::Failed;
        return result;
    }
    host().remove(joinProgramPath(folder, std::string(kChangeRecordName)));
    host().syncFolder(folder);
    return result;
}

bool samePassword(const char* a, const char* b) {
    return std::strncmp(a ? a : "", b ? b : "", kMaxPasswordBytes) == 0;
}

// What a change takes before anything else: two different passwords, and the folder's lock,
// put in held for the whole change. What to answer when the change cannot begin.
std::optional<ChangeResult> refusedAtStart(const std::string& folder, const char* a,
                                           const char* b, std::string_view program,
                                           FolderLockResult& held) {
    ChangeResult result;
    if (samePassword(a, b)) {
        result.kind = ChangeResult::Same;
        return result;
    }
    held = lockFolder(folder, program);
    if (held.busy) {
        result.kind = ChangeResult::Busy;
        result.holder = held.holder;
        return result;
    }
    return std::nullopt;
}

}  // namespace

bool changeUnderWay(const std::string& folder) {
    return host().info(joinProgramPath(folder, std::string(kChangeRecordName))).has_value();
}

ChangeResult changePassword(const std::string& folder, const char* oldPassword,
                            const char* newPassword, const RekeyEvents& events,
                            std::string_view program) {
    FolderLockResult held;
    if (std::optional<ChangeResult> refused =
            refusedAtStart(folder, oldPassword, newPassword, program, held))
        return *refused;
    return runChange(folder, oldPassword, newPassword, events);
}

ChangeResult finishChange(const std::string& folder, const char* first, const char* second,
                          const RekeyEvents& events, std::string_view program) {
    FolderLockResult held;
    if (std::optional<ChangeResult> refused = refusedAtStart(folder, first, second, program, held))
        return *refused;
    const Record record = readRecord(folder).value_or(Record{});
    const FolderContainers found = listContainers(folder);
    int target = -1;
    if (const std::optional<std::string> changed = changedAlready(folder, record)) {
        if (tryPassword(*changed, first) == PasswordTrial::Opens)
            target = 0;
        else if (tryPassword(*changed, second) == PasswordTrial::Opens)
            target = 1;
    }
    if (target < 0) {
        // Nothing changed yet: every container is under the password the change went from.
        for (const std::string& path : found.containers) {
            if (tryPassword(path, first) == PasswordTrial::Opens) {
                target = 1;
                break;
            }
            if (tryPassword(path, second) == PasswordTrial::Opens) {
                target = 0;
                break;
            }
        }
    }
    if (target < 0) target = 1;  // no container left: nothing to bring under either
    ChangeResult result =
        runChange(folder, target ? first : second, target ? second : first, events);
    result.target = target;
    return result;
}

}  // namespace pellix::core
