// SPDX-License-Identifier: GPL-3.0-or-later
#include "src/filelist/command_files.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "src/platform/crt_files.h"
#include "src/platform/dbcs.h"
#include "src/crypto/engine.h"
#include "src/core/stored_name.h"
#include "src/platform/win_types.h"
#include "src/platform/host.h"
#include "src/platform/windows_calls.h"

namespace pellix {

namespace {

// A few tries are plenty: 36^6 names, and a clash means only that a name is taken.
constexpr int kNameAttempts = 64;

std::string folderOf(const std::string& path) {
    auto cut = dbcs::findLastOf(win::GetACP(), path, "\\");
    return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

}  // namespace

std::string folderText(std::string folder) {
    if (!dbcs::endsWithOneOf(win::GetACP(), folder, "\\")) folder += '\\';
    return folder;
}

std::string hiddenWorkName(const std::string& folder) {
    return folder + core::windowStagedName();
}

namespace {

// Whether the file at whole begins with every byte of the file at part and, when exactly, holds
// nothing more.
bool holdsAllOf(const std::string& whole, const std::string& part, bool exactly) {
    crt::FILE* fw = crt::fopen(whole, "rb");
    crt::FILE* fp = fw ? crt::fopen(part, "rb") : nullptr;
    bool same = fw && fp;
    std::vector<unsigned char> bw(1 << 16), bp(1 << 16);
    while (same) {
        const std::size_t np = crt::fread(bp.data(), 1, bp.size(), fp);
        const std::size_t nw = np ? crt::fread(bw.data(), 1, np, fw) : 0;
        same = nw == np && std::equal(bp.begin(), bp.begin() + static_cast<std::ptrdiff_t>(np),
                                      bw.begin()) &&
               !crt::ferror(fw) && !crt::ferror(fp);
        if (np < bp.size()) {
            unsigned char more = 0;
            if (same && exactly) same = crt::fread(&more, 1, 1, fw) == 0 && !crt::ferror(fw);
            break;
        }
    }
    if (fw) crt::fclose(fw);
    if (fp) crt::fclose(fp);
    return same;
}

bool nameTaken(const std::string& path) {
    return win::GetFileAttributesA(path.c_str()) != win::INVALID_FILE_ATTRIBUTES;
}

// The names in folder that match pattern, folders left out.
std::vector<std::string> filesMatching(const std::string& folder, const char* pattern) {
    std::vector<std::string> out;
    crt::FindData entry;
    std::intptr_t search = crt::findfirst(folder + pattern, &entry);
    if (search == -1) return out;
    do {
        if (!(entry.attrib & win::FILE_ATTRIBUTE_DIRECTORY)) out.push_back(folder + entry.name);
    } while (crt::findnext(search, &entry) == 0);
    crt::findclose(search);
    return out;
}

// What a stage note records. The note is a few lines of text:
//   PellixLock stage note
//   size <bytes of the whole container>
//   source-length <bytes of the plain file when it was encrypted>
//   source <the plain file's path>
// The source lines are missing when the plain file could not be measured.
struct StageNote {
    std::uint64_t size = 0;
    std::uint64_t sourceLength = 0;
    std::string source;  // empty: not known
};

constexpr std::string_view kNoteTitle = "PellixLock stage note";
// Far more than a note with the longest path needs; anything longer is no note of ours.
constexpr std::size_t kLongestNote = 4096;

// 0, or the errno of the failure (EEXIST: the name is taken). A note that cannot be written
// whole is not left behind.
int writeNote(const std::string& path, const StageNote& note) {
    crt::FILE* f = crt::fopenFlags(path, kWrite | kCreate | kExclusive | kNoFollow | kOwnerOnly);
    if (!f) return errno ? errno : EIO;
    std::string text = std::string(kNoteTitle) + "\nsize " + std::to_string(note.size) + "\n";
    if (!note.source.empty())
        text += "source-length " + std::to_string(note.sourceLength) + "\nsource " + note.source +
                "\n";
    const bool written = crt::fwrite(text.data(), 1, text.size(), f) == text.size();
    if (crt::fclose(f) != 0 || !written) {
        crt::remove(path);
        return EIO;
    }
    return 0;
}

std::optional<std::uint64_t> parseCount(std::string_view text) {
    if (text.empty() || text.size() > 20) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// Nothing when there is no note or it is not one of ours, whole: a note cut short by a crash
// counts as none.
std::optional<StageNote> readStageNote(const std::string& path) {
    crt::FILE* f = crt::fopen(path, "rb");
    if (!f) return std::nullopt;
    std::string text(kLongestNote + 1, '\0');
    text.resize(crt::fread(text.data(), 1, text.size(), f));
    const bool failed = crt::ferror(f) != 0;
    crt::fclose(f);
    if (failed || text.size() > kLongestNote || text.empty() || text.back() != '\n')
        return std::nullopt;

    std::vector<std::string_view> lines;
    std::string_view rest = text;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        lines.push_back(rest.substr(0, end));
        rest.remove_prefix(end + 1);
    }
    auto field = [](std::string_view line, std::string_view key) -> std::optional<std::string_view> {
        if (line.size() <= key.size() || line.substr(0, key.size()) != key ||
            line[key.size()] != ' ')
            return std::nullopt;
        return line.substr(key.size() + 1);
    };
    if ((lines.size() != 2 && lines.size() != 4) || lines[0] != kNoteTitle) return std::nullopt;
    StageNote note;
    auto size = field(lines[1], "size");
    std::optional<std::uint64_t> count = size ? parseCount(*size) : std::nullopt;
    if (!count) return std::nullopt;
    note.size = *count;
    if (lines.size() == 4) {
        auto length = field(lines[2], "source-length");
        auto source = field(lines[3], "source");
        std::optional<std::uint64_t> bytes = length ? parseCount(*length) : std::nullopt;
        if (!bytes || !source) return std::nullopt;
        note.sourceLength = *bytes;
        note.source = std::string(*source);
    }
    return note;
}

// The plain file a staged container was made from is still there, as it was when it was
// encrypted: then the container can be made again from it, and a cut copy is of no use.
bool sourceAsItWas(const std::optional<StageNote>& note) {
    if (!note || note->source.empty()) return false;
    auto info = host().info(note->source);
    return info && !info->directory && !info->special && info->size == note->sourceLength;
}

void settleStaged(const std::string& folder, const std::string& path, const char* password) {
    const std::string notePath = stageNoteName(path);
    // The note goes with its staged file, never before it.
    auto drop = [&] {
        if (crt::remove(path) == 0) crt::remove(notePath);
    };
    ContainerHeader header;
    HeaderStatus status = readContainerHeader(path, header);
    if (status == HeaderStatus::CannotOpen) return;
    // No whole header, no body: nothing in it could be decrypted to anything.
    if (status == HeaderStatus::NotContainer || status == HeaderStatus::Truncated) {
        drop();
        return;
    }
    if (status != HeaderStatus::Ok) return;
    // The name it would have is its stored name's, by the rules Decrypt restores it by.
    const core::StoredFileName stored = core::storedNameIn(host(), header.name, folder);
    if (!stored.usable()) return;
    const std::string final = folder + stored.name + ".lkf";

    // Whole only when every record of its size agrees with it, and one at least exists: the note
    // written before the copy began, and the header's plain length with the password check's.
    const std::optional<StageNote> note = readStageNote(notePath);
    const std::optional<std::uint64_t> stated = wholeContainerSize(path, header, password);
    const bool whole = (note || stated) && (!note || header.fileSize == note->size) &&
                       (!stated || header.fileSize == *stated);
    const bool finalTaken = nameTaken(final);
    if (whole) {
        if (!finalTaken) {
            if (core::commitName(path, final, false) && makeDurable(final)) crt::remove(notePath);
        } else if (holdsAllOf(final, path, true)) {
            drop();
        }
        return;
    }
    // A cut copy never takes a name. Kept while it may hold the only bytes left of its file.
    if (sourceAsItWas(note) || (finalTaken && holdsAllOf(final, path, false))) drop();
}

}  // namespace

void settleStagedContainers(const std::string& folder, const char* password) {
    for (const std::string& path : filesMatching(folder, ".CD??????.part"))
        settleStaged(folder, path, password);
    // Notes left when a crash came between the move into place and the note's removal.
    for (const std::string& note : filesMatching(folder, ".CD??????.note")) {
        const std::string staged = note.substr(0, note.size() - 5) + ".part";
        if (!nameTaken(staged)) crt::remove(note);
    }
}

bool sameFile(const std::string& a, const std::string& b) {
    auto ia = host().identity(a);
    return ia && ia == host().identity(b);
}

core::StageResult makeDurable(const std::string& path) {
    return core::makeDurable(path, folderOf(path));
}

namespace {

StageNote noteFor(std::uint64_t wholeSize, const std::string& source) {
    StageNote note;
    note.size = wholeSize;
    if (auto plain = host().info(source); plain && !plain->directory && !plain->special) {
        note.source = source;
        note.sourceLength = plain->size;
    }
    return note;
}

// The drive letter of a program path, upper-cased; 0 when it names none.
char driveOf(const std::string& path) {
    if (path.size() < 2 || path[1] != ':') return 0;
    const char c = path[0];
    if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
    return c >= 'A' && c <= 'Z' ? c : 0;
}

// Far enough apart to cost the copy nothing, close enough for the box and a click on Cancel.
constexpr std::size_t kCopyBlock = 256 << 10;
// Written data is sent on to the drive as the copy goes, so that its progress is the drive's and
// not the cache's, and the final flush does not wait long past the last report.
constexpr std::uint64_t kCopyWritebackStep = 8ull << 20;

// Copies the size bytes of from to a new file to (created exclusively, never through a link),
// reporting to progress, and forces it to the disk. 0, ECANCELED when progress stopped it, or the
// errno of the failure; nothing is left at to unless the copy is whole and on the disk.
int copyToDisk(const std::string& from, const std::string& to, std::uint64_t size,
               const EngineProgress& progress) {
    crt::FILE* in = crt::fopen(from, "rb");
    if (!in) return errno ? errno : EIO;
    crt::FILE* out = crt::fopenFlags(to, kWrite | kCreate | kExclusive | kNoFollow | kOwnerOnly);
    if (!out) {
        const int e = errno ? errno : EIO;
        crt::fclose(in);
        return e;
    }
    auto carryOn = [&](std::uint64_t done) { return !progress || progress(done, size); };
    std::vector<unsigned char> block(kCopyBlock);
    std::uint64_t done = 0, unstarted = 0;
    int result = carryOn(0) ? 0 : ECANCELED;
    while (result == 0) {
        const std::size_t n = crt::fread(block.data(), 1, block.size(), in);
        if (n < block.size() && crt::ferror(in)) result = errno ? errno : EIO;
        if (result == 0 && n > 0 && crt::fwrite(block.data(), 1, n, out) != n)
            result = errno ? errno : EIO;
        if (result != 0) break;
        done += n;
        unstarted += n;
        if (unstarted >= kCopyWritebackStep) {
            unstarted = 0;
            if (crt::startWriteback(out) != 0) result = errno ? errno : EIO;
        }
        if (result == 0 && !carryOn(done)) result = ECANCELED;
        if (n < block.size()) break;
    }
    // The work file is ours and complete; one that changed length meanwhile is no container.
    if (result == 0 && done != size) result = EIO;
    if (result == 0 && crt::fsync(out) != 0) result = errno ? errno : EIO;
    crt::fclose(in);
    if (crt::fclose(out) != 0 && result == 0) result = errno ? errno : EIO;
    if (result != 0) crt::remove(to);
    return result;
}

// Brings from to the new name to: on the same drive by renaming it, else by a copy that
// progress follows, after which from goes. 0 or errno, as rename.
int moveToHiddenName(const std::string& from, const std::string& to, std::uint64_t size,
                     const EngineProgress& progress) {
    const char a = driveOf(from);
    if (a != 0 && a == driveOf(to)) return crt::rename(from, to) == 0 ? 0 : errno;
    if (int e = copyToDisk(from, to, size, progress)) return e;
    crt::remove(from);
    return 0;
}

}  // namespace

int writeStageNote(const std::string& staged, std::uint64_t wholeSize, const std::string& source) {
    return writeNote(stageNoteName(staged), noteFor(wholeSize, source));
}

bool stageAndMoveIntoPlace(const std::string& from, const std::string& destination, bool replacing,
                           const std::string& source, const EngineProgress& progress) {
    const std::string folder = folderOf(destination);
    auto work = host().info(from);
    if (!work || work->directory) return false;
    const StageNote note = noteFor(work->size, source);
    // A move to another drive copies; a copy that fails or is cancelled half way is removed
    // here, and one that a crash cuts short is told apart by the note.
    std::string notePath;
    const core::StagedName claimed = core::claimStagedName(
        folder, core::windowStagedName,
        [&](const std::string& candidate) {
            const std::string candidateNote = core::stageNoteName(candidate);
            const int noted = writeNote(candidateNote, note);
            if (noted == EEXIST) return EEXIST;
            // Without a note the header alone tells whether the copy is whole, and a cut one
            // stays.
            const int moveError = moveToHiddenName(from, candidate, work->size, progress);
            if (moveError == 0 && noted == 0) notePath = candidateNote;
            if (moveError != 0 && noted == 0) crt::remove(candidateNote);
            return moveError;
        },
        kNameAttempts);
    if (!claimed.ok()) return false;
    const std::string& staged = claimed.path;
    const bool placed = core::commitName(staged, destination, replacing).ok();
    if (!placed) crt::remove(staged);
    if (!notePath.empty()) crt::remove(notePath);
    return placed;
}

}  // namespace pellix
