// SPDX-License-Identifier: GPL-3.0-or-later
// The container test and the clear header reader.

#include <cstdio>
#include <memory>

#include "src/crypto/container_bytes.h"
#include "src/platform/crt_files.h"
#include "src/crypto/engine.h"

namespace pellix {

namespace {

struct StreamCloser {
    void operator()(crt::FILE* f) const { crt::fclose(f); }
};
using Stream = std::unique_ptr<crt::FILE, StreamCloser>;

// Header reads are a few bytes; a small stream buffer keeps a scan of a folder of large files
// from reading far into each of them.
constexpr std::size_t kSmallBuffer = 512;

Stream openForReading(const std::string& path) {
    Stream f(crt::fopen(path, "rb"));
    if (f) crt::setvbuf(f.get(), kSmallBuffer);
    return f;
}

}  // namespace

bool isEncryptedFile(const std::string& path) {
    Stream f = openForReading(path);
    if (!f) return false;
    unsigned char magic[4] = {};
    std::size_t got = crt::fread(magic, 1, sizeof magic, f.get());
    return got == sizeof magic && format::isMagic(magic);
}

HeaderStatus readContainerHeader(const std::string& path, ContainerHeader& out,
                                 std::size_t maxName) {
    out = ContainerHeader{};
    Stream f = openForReading(path);
    if (!f) return HeaderStatus::CannotOpen;

    if (crt::fseek(f.get(), 0, SEEK_END) != 0) return HeaderStatus::CannotOpen;
    std::int64_t size = crt::ftell(f.get());
    if (size < 0 || crt::fseek(f.get(), 0, SEEK_SET) != 0) return HeaderStatus::CannotOpen;
    out.fileSize = static_cast<std::uint64_t>(size);

    unsigned char fixed[kHeaderFixedSize] = {};
    std::size_t got = crt::fread(fixed, 1, sizeof fixed, f.get());
    if (got < 4 || !format::isMagic(fixed)) return HeaderStatus::NotContainer;
    if (got < sizeof fixed) return HeaderStatus::Truncated;

    std::memcpy(out.formatVersion, fixed + 4, sizeof out.formatVersion);
    out.plainLength = format::getLe32(fixed + 8);
    out.nameLength = format::getLe32(fixed + 12);
    out.bodyOffset = kHeaderFixedSize + std::uint64_t{out.nameLength};

    const bool fits = out.bodyOffset <= out.fileSize;
    if (out.nameLength > maxName) return fits ? HeaderStatus::NameTooLong : HeaderStatus::Truncated;

    // The name is bounded by maxName here, and by what the file holds.
    std::size_t want = out.nameLength;
    if (!fits) want = static_cast<std::size_t>(out.fileSize - kHeaderFixedSize);
    out.name.resize(want);
    got = want ? crt::fread(out.name.data(), 1, want, f.get()) : 0;
    out.name.resize(got);
    if (!fits || got < out.nameLength) return HeaderStatus::Truncated;
    out.nameComplete = true;
    return HeaderStatus::Ok;
}

std::uint32_t plainLengthField(std::uint64_t length) {
    return length > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(length);
}

}  // namespace pellix
