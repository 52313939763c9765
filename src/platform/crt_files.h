// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The C run-time's file calls, on program paths. Streams are buffered like the run-time's and
// keep its end-of-file and error indicators, so code written against <stdio.h> reads the same.
// Failures set errno.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pellix {
class HostFile;
}

namespace crt {

struct FILE;

// Why a call failed: its errno and the system's words for it ("No space left on device", "it is
// a FIFO, not a regular file"). error 0: nothing failed.
struct Failure {
    int error = 0;
    std::string reason;
};

// Modes as fopen's: "r", "w", "a", "r+", "w+", "a+", with or without "b" (always binary);
// "x" after "w" creates exclusively. why, when given, learns why an open failed.
FILE* fopen(std::string_view path, const char* mode, Failure* why = nullptr);
// Opens with the host's flags (pellix::kRead ...), for callers that need exclusive, owner-only or
// no-follow creation.
FILE* fopenFlags(std::string_view path, unsigned hostFlags);
// why, when given, learns why a stream in error or whose last write-out failed was so.
int fclose(FILE* f, Failure* why = nullptr);
std::size_t fread(void* data, std::size_t size, std::size_t count, FILE* f);
std::size_t fwrite(const void* data, std::size_t size, std::size_t count, FILE* f);
int fseek(FILE* f, std::int64_t offset, int whence);
std::int64_t ftell(FILE* f);
int feof(FILE* f);
int ferror(FILE* f);
// The first failure since the stream was opened or cleared, kept per stream: a stream used by
// another thread tells its own, whatever errno of this thread says.
Failure ffailure(FILE* f);
void clearerr(FILE* f);
int fflush(FILE* f);
// Flushes and forces the file's data to the disk (the run-time's _commit).
int fsync(FILE* f);
// Sets the stream's buffer size; only before the first read or write.
int setvbuf(FILE* f, std::size_t size);
// Writes out what the stream holds and starts the file's data written since the last call on its
// way to the device without waiting for it (sync_file_range on Linux; nothing where the host has
// no such call), so that a long writer's final fsync finds little left to do. 0, or -1 when the
// stream could not write out what it held.
int startWriteback(FILE* f);

int remove(std::string_view path);
// Never replaces an existing destination, as on Windows.
int rename(std::string_view from, std::string_view to);

// Low-level handles, for the wipe: open an existing file with host flags, write, seek, sync,
// close. open returns -1 on failure.
int open(std::string_view path, unsigned hostFlags);
std::int64_t write(int fd, const void* data, std::size_t size);
std::int64_t lseek(int fd, std::int64_t offset, int whence);
int commit(int fd);
int close(int fd);
// Hands the file of a low-level handle over to the caller; the handle is closed. Null for a
// handle that is not open.
std::unique_ptr<pellix::HostFile> take(int fd);

// Directory listing in the shape of _findfirst: attribute bits are the FILE_ATTRIBUTE_ values.
struct FindData {
    std::string name;
    unsigned attrib = 0;
    std::uint64_t size = 0;
};
// The pattern is a folder path and a last component with * and ? ("E:\secure\*.*"). Returns a
// handle, or -1 when nothing matches or the folder cannot be read.
std::intptr_t findfirst(std::string_view pattern, FindData* out);
int findnext(std::intptr_t handle, FindData* out);  // 0, or -1 at the end
int findclose(std::intptr_t handle);

// Windows wildcard match of one name against one pattern component, case ignored.
bool wildcardMatch(std::string_view pattern, std::string_view name);

}  // namespace crt
