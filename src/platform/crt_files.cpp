// SPDX-License-Identifier: GPL-3.0-or-later
#include "src/platform/crt_files.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "src/platform/dbcs.h"
#include "src/platform/host.h"
#include "src/platform/secure_zero.h"
#include "src/platform/win_types.h"

namespace crt {

struct FILE {
    // The buffer may have held plain text on its way to or from the file.
    ~FILE() { pellix::secureZero(buffer.data(), buffer.size()); }
    std::unique_ptr<pellix::HostFile> file;
    std::vector<unsigned char> buffer;
    std::size_t capacity = 64 * 1024;
    std::size_t pos = 0;   // next byte in buffer (reading) or bytes held (writing)
    std::size_t fill = 0;  // bytes valid in buffer when reading
    enum class Mode { Idle, Reading, Writing } mode = Mode::Idle;
    bool canRead = false;
    bool canWrite = false;
    bool append = false;
    bool eof = false;
    bool error = false;
    Failure failure;                 // of the first call that set error
    std::int64_t writebackFrom = 0;  // where the next startWriteback begins
    // Where the last fseek left the file, for an ftell while the stream has done nothing since
    // (Idle): finding a file's length is a seek to its end, a tell and a seek back, and the tell
    // need not ask the system again. -1 when not known.
    std::int64_t seekedTo = -1;
};

namespace {

Failure failureOf(int error, std::string reason) {
    if (error == 0) error = EIO;
    if (reason.empty()) reason = std::strerror(error);
    return {error, std::move(reason)};
}

// Sets the error indicator after a failed call of the file, keeping the first failure's reason.
void fail(FILE* f) {
    const int e = errno;
    if (!f->error) f->failure = failureOf(e, f->file->failureReason());
    f->error = true;
    errno = e;
}

// Writes until all is written or a write fails: a write that lands in part (a disk that just
// filled up) is followed by one for the rest, whose failure tells why. Returns what was written.
std::size_t writeAll(FILE* f, const unsigned char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        errno = 0;
        const std::int64_t n = f->file->write(data + done, size - done);
        if (n <= 0) {
            if (n == 0 && errno == 0) errno = ENOSPC;
            fail(f);
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    return done;
}

bool flushWrite(FILE* f) {
    if (f->mode != FILE::Mode::Writing || f->pos == 0) return true;
    const std::size_t n = writeAll(f, f->buffer.data(), f->pos);
    if (n != f->pos) {
        // Keep what could not be written, as the run-time's stream would be in error anyway.
        std::memmove(f->buffer.data(), f->buffer.data() + n, f->pos - n);
        f->pos -= n;
        return false;
    }
    f->pos = 0;
    return true;
}

// Gives back the read-ahead so the file offset matches the stream's position.
bool dropReadAhead(FILE* f) {
    if (f->mode != FILE::Mode::Reading) return true;
    std::int64_t ahead = static_cast<std::int64_t>(f->fill - f->pos);
    f->pos = f->fill = 0;
    f->mode = FILE::Mode::Idle;
    f->seekedTo = -1;
    if (ahead && f->file->seek(-ahead, SEEK_CUR) < 0) {
        fail(f);
        return false;
    }
    return true;
}

unsigned flagsForMode(const char* mode, bool& canRead, bool& canWrite, bool& append) {
    unsigned flags = 0;
    bool plus = std::strchr(mode, '+') != nullptr;
    bool excl = std::strchr(mode, 'x') != nullptr;
    switch (mode[0]) {
        case 'r':
            flags = pellix::kRead | (plus ? pellix::kWrite : 0);
            break;
        case 'w':
            // Writers never write through a link planted at the name.
            flags = pellix::kWrite | pellix::kCreate | pellix::kTruncate | pellix::kNoFollow |
                    (plus ? pellix::kRead : 0);
            if (excl) flags |= pellix::kExclusive;
            break;
        case 'a':
            flags = pellix::kWrite | pellix::kCreate | (plus ? pellix::kRead : 0);
            append = true;
            break;
        default:
            return 0;
    }
    canRead = flags & pellix::kRead;
    canWrite = flags & pellix::kWrite;
    return flags;
}

FILE* wrap(std::unique_ptr<pellix::HostFile> file, bool canRead, bool canWrite, bool append) {
    auto* f = new FILE;
    f->file = std::move(file);
    f->canRead = canRead;
    f->canWrite = canWrite;
    f->append = append;
    return f;
}

}  // namespace

FILE* fopen(std::string_view path, const char* mode, Failure* why) {
    bool r = false, w = false, a = false;
    unsigned flags = flagsForMode(mode, r, w, a);
    if (!flags) {
        if (why) *why = failureOf(EINVAL, {});
        errno = EINVAL;
        return nullptr;
    }
    int error = 0;
    std::string reason;
    auto file = pellix::host().openTelling(path, flags, error, reason);
    if (!file) {
        errno = error ? error : EIO;
        if (why) *why = failureOf(errno, std::move(reason));
        return nullptr;
    }
    if (a) file->seek(0, SEEK_END);
    return wrap(std::move(file), r, w, a);
}

FILE* fopenFlags(std::string_view path, unsigned hostFlags) {
    int error = 0;
    auto file = pellix::host().open(path, hostFlags, error);
    if (!file) {
        errno = error ? error : EIO;
        return nullptr;
    }
    return wrap(std::move(file), hostFlags & pellix::kRead, hostFlags & pellix::kWrite, false);
}

int fclose(FILE* f, Failure* why) {
    if (!f) return EOF;
    bool ok = flushWrite(f) && !f->error;
    if (!ok && why) *why = f->failure;
    delete f;
    return ok ? 0 : EOF;
}

std::size_t fread(void* data, std::size_t size, std::size_t count, FILE* f) {
    if (!f->canRead) {
        errno = EBADF;
        fail(f);
        return 0;
    }
    std::size_t want = size * count;
    if (size == 0 || want == 0) return 0;
    if (f->mode == FILE::Mode::Writing && !flushWrite(f)) return 0;
    if (f->mode != FILE::Mode::Reading) {
        f->mode = FILE::Mode::Reading;
        f->pos = f->fill = 0;
    }
    auto* out = static_cast<unsigned char*>(data);
    std::size_t got = 0;
    while (got < want) {
        if (f->pos < f->fill) {
            std::size_t n = std::min(want - got, f->fill - f->pos);
            std::memcpy(out + got, f->buffer.data() + f->pos, n);
            f->pos += n;
            got += n;
            continue;
        }
        // Large reads go straight to the caller's memory.
        if (want - got >= f->capacity) {
            std::int64_t n = f->file->read(out + got, want - got);
            if (n < 0) {
                fail(f);
                break;
            }
            if (n == 0) {
                f->eof = true;
                break;
            }
            got += static_cast<std::size_t>(n);
            continue;
        }
        if (f->buffer.size() != f->capacity) f->buffer.resize(f->capacity);
        std::int64_t n = f->file->read(f->buffer.data(), f->capacity);
        if (n < 0) {
            fail(f);
            break;
        }
        if (n == 0) {
            f->eof = true;
            break;
        }
        f->pos = 0;
        f->fill = static_cast<std::size_t>(n);
    }
    return got / size;
}

std::size_t fwrite(const void* data, std::size_t size, std::size_t count, FILE* f) {
    if (!f->canWrite) {
        errno = EBADF;
        fail(f);
        return 0;
    }
    std::size_t want = size * count;
    if (size == 0 || want == 0) return 0;
    if (f->mode == FILE::Mode::Reading && !dropReadAhead(f)) return 0;
    if (f->append && f->mode != FILE::Mode::Writing) f->file->seek(0, SEEK_END);
    f->mode = FILE::Mode::Writing;
    const auto* in = static_cast<const unsigned char*>(data);
    std::size_t done = 0;
    if (f->buffer.size() != f->capacity) f->buffer.resize(f->capacity);
    while (done < want) {
        if (f->pos == 0 && want - done >= f->capacity) {
            done += writeAll(f, in + done, want - done);
            if (done < want) break;
            continue;
        }
        std::size_t n = std::min(want - done, f->capacity - f->pos);
        std::memcpy(f->buffer.data() + f->pos, in + done, n);
        f->pos += n;
        done += n;
        if (f->pos == f->capacity && !flushWrite(f)) break;
    }
    return done / size;
}

int fseek(FILE* f, std::int64_t offset, int whence) {
    if (f->mode == FILE::Mode::Writing && !flushWrite(f)) return -1;
    if (whence == SEEK_CUR && f->mode == FILE::Mode::Reading)
        offset -= static_cast<std::int64_t>(f->fill - f->pos);
    f->mode = FILE::Mode::Idle;
    f->pos = f->fill = 0;
    f->seekedTo = f->file->seek(offset, whence);
    if (f->seekedTo < 0) {
        errno = EINVAL;
        return -1;
    }
    f->eof = false;
    return 0;
}

std::int64_t ftell(FILE* f) {
    if (f->mode == FILE::Mode::Idle && f->seekedTo >= 0) return f->seekedTo;
    std::int64_t at = f->file->seek(0, SEEK_CUR);
    if (at < 0) return -1;
    if (f->mode == FILE::Mode::Reading) return at - static_cast<std::int64_t>(f->fill - f->pos);
    if (f->mode == FILE::Mode::Writing) return at + static_cast<std::int64_t>(f->pos);
    return at;
}

int feof(FILE* f) { return f->eof ? 1 : 0; }
int ferror(FILE* f) { return f->error ? 1 : 0; }
Failure ffailure(FILE* f) { return f->error ? f->failure : Failure{}; }
void clearerr(FILE* f) {
    f->eof = f->error = false;
    f->failure = {};
}

int fflush(FILE* f) { return flushWrite(f) ? 0 : EOF; }

int fsync(FILE* f) {
    if (!flushWrite(f)) return -1;
    return f->file->sync();
}

int startWriteback(FILE* f) {
    if (!f->canWrite || !flushWrite(f)) return -1;
    std::int64_t end = f->file->seek(0, SEEK_CUR);
    if (end < 0) return -1;
    if (end > f->writebackFrom) f->file->startWriteback(f->writebackFrom, end - f->writebackFrom);
    f->writebackFrom = end;
    return 0;
}

int setvbuf(FILE* f, std::size_t size) {
    if (f->mode != FILE::Mode::Idle || size == 0) return -1;
    f->capacity = size;
    f->buffer.clear();
    return 0;
}

int remove(std::string_view path) {
    int e = pellix::host().remove(path);
    if (e) errno = e;
    return e ? -1 : 0;
}

int rename(std::string_view from, std::string_view to) {
    int e = pellix::host().rename(from, to);
    if (e) errno = e;
    return e ? -1 : 0;
}

// ---- low-level handles

namespace {
std::mutex handlesMutex;
std::map<int, std::unique_ptr<pellix::HostFile>>& handles() {
    static std::map<int, std::unique_ptr<pellix::HostFile>> table;
    return table;
}
int nextHandle = 3;

pellix::HostFile* handle(int fd) {
    std::lock_guard lock(handlesMutex);
    auto it = handles().find(fd);
    return it == handles().end() ? nullptr : it->second.get();
}
}  // namespace

int open(std::string_view path, unsigned hostFlags) {
    int error = 0;
    auto file = pellix::host().open(path, hostFlags, error);
    if (!file) {
        errno = error ? error : EIO;
        return -1;
    }
    std::lock_guard lock(handlesMutex);
    int fd = nextHandle++;
    handles()[fd] = std::move(file);
    return fd;
}

std::int64_t write(int fd, const void* data, std::size_t size) {
    auto* f = handle(fd);
    if (!f) {
        errno = EBADF;
        return -1;
    }
    return f->write(data, size);
}

std::int64_t lseek(int fd, std::int64_t offset, int whence) {
    auto* f = handle(fd);
    if (!f) {
        errno = EBADF;
        return -1;
    }
    return f->seek(offset, whence);
}

int commit(int fd) {
    auto* f = handle(fd);
    if (!f) {
        errno = EBADF;
        return -1;
    }
    return f->sync();
}

std::unique_ptr<pellix::HostFile> take(int fd) {
    std::lock_guard lock(handlesMutex);
    auto it = handles().find(fd);
    if (it == handles().end()) return nullptr;
    std::unique_ptr<pellix::HostFile> file = std::move(it->second);
    handles().erase(it);
    return file;
}

int close(int fd) {
    std::lock_guard lock(handlesMutex);
    if (handles().erase(fd) == 0) {
        errno = EBADF;
        return -1;
    }
    return 0;
}

// ---- listing

bool wildcardMatch(std::string_view p, std::string_view n) {
    // "*.*" matches every name on Windows, also those without a dot.
    if (p == "*.*" || p == "*") return true;
    std::size_t pi = 0, ni = 0, star = std::string_view::npos, mark = 0;
    auto eq = [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) ==
               std::tolower(static_cast<unsigned char>(b));
    };
    while (ni < n.size()) {
        if (pi < p.size() && (p[pi] == '?' || eq(p[pi], n[ni]))) {
            ++pi;
            ++ni;
        } else if (pi < p.size() && p[pi] == '*') {
            star = pi++;
            mark = ni;
        } else if (star != std::string_view::npos) {
            pi = star + 1;
            ni = ++mark;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == '*') ++pi;
    return pi == p.size();
}

namespace {
struct Search {
    std::vector<FindData> entries;
    std::size_t next = 0;
};
std::map<std::intptr_t, Search>& searches() {
    static std::map<std::intptr_t, Search> table;
    return table;
}
std::intptr_t nextSearch = 1;
}  // namespace

std::intptr_t findfirst(std::string_view pattern, FindData* out) {
    auto cut = pellix::dbcs::findLastOf(pellix::host().ansiCodePage(), pattern, "\\/");
    std::string_view folder = cut == std::string_view::npos ? std::string_view() : pattern.substr(0, cut + 1);
    std::string_view mask = cut == std::string_view::npos ? pattern : pattern.substr(cut + 1);
    auto listing = pellix::host().list(folder.empty() ? std::string_view(".") : folder);
    if (!listing) {
        errno = ENOENT;
        return -1;
    }
    Search s;
    for (auto& fi : *listing) {
        if (!wildcardMatch(mask, fi.name)) continue;
        FindData d;
        d.name = fi.name;
        d.size = fi.size;
        d.attrib = win::FILE_ATTRIBUTE_ARCHIVE;
        if (fi.directory) d.attrib = win::FILE_ATTRIBUTE_DIRECTORY;
        if (fi.hidden) d.attrib |= win::FILE_ATTRIBUTE_HIDDEN;
        if (fi.readOnly) d.attrib |= win::FILE_ATTRIBUTE_READONLY;
        if (fi.system) d.attrib |= win::FILE_ATTRIBUTE_SYSTEM;
        s.entries.push_back(std::move(d));
    }
    if (s.entries.empty()) {
        errno = ENOENT;
        return -1;
    }
    *out = s.entries[0];
    s.next = 1;
    std::intptr_t h = nextSearch++;
    searches()[h] = std::move(s);
    return h;
}

int findnext(std::intptr_t h, FindData* out) {
    auto it = searches().find(h);
    if (it == searches().end() || it->second.next >= it->second.entries.size()) {
        errno = ENOENT;
        return -1;
    }
    *out = it->second.entries[it->second.next++];
    return 0;
}

int findclose(std::intptr_t h) { return searches().erase(h) ? 0 : -1; }

}  // namespace crt
