// SPDX-License-Identifier: GPL-3.0-or-later
// encryptFile, decryptFile and the password check they share.

#include "src/crypto/engine.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <utility>

#include "src/startup/appstate.h"
#include "src/crypto/buffer_ring.h"
#include "src/crypto/container_bytes.h"
#include "src/platform/crt_files.h"
#include "src/platform/cryptoapi.h"
#include "src/platform/dbcs.h"
#include "src/platform/prompter.h"
#include "src/platform/secure_zero.h"
#include "src/platform/windows_calls.h"

namespace pellix {

namespace {

constexpr std::size_t kPasswordBlockSize = 44;
// The pieces stay 1000 bytes so that containers come out the same on every build. The streams'
// own buffers serve the header and the short end of a body; the ring's full buffers go past
// them to the file in one call each.
constexpr std::size_t kStreamBufferSize = 64 * 1024;
// How much the writer writes before it starts the next stretch on its way to the device: enough
// to make the request worth it, little enough that the disk never idles long.
constexpr std::uint64_t kWritebackStep = 8ull << 20;

EngineProgress& progressSlot() {
    thread_local EngineProgress progress;
    return progress;
}

// Counts the body's bytes and hands them to the calling thread's hook.
class ProgressMeter {
  public:
    explicit ProgressMeter(std::uint64_t total, bool enabled = true)
        : report_(enabled ? progressSlot() : EngineProgress{}), total_(total) {}
    bool wanted() const { return static_cast<bool>(report_); }
    void setTotal(std::uint64_t total) { total_ = total; }
    // Adds what was done since the last report and reports; false when the hook cancels.
    bool report(std::size_t more) {
        done_ += more;
        if (!report_ || report_(done_, total_)) return true;
        cancelled_ = true;
        return false;
    }
    bool cancelled() const { return cancelled_; }

  private:
    EngineProgress report_;  // a copy: a hook may install another
    std::uint64_t total_;
    std::uint64_t done_ = 0;
    bool cancelled_ = false;
};

// The password check reads the header and one piece; a small buffer keeps it to a few
// kilobytes of the container, however large the container is.
constexpr std::size_t kCheckBufferSize = 4096;

crt::FILE* openStream(const std::string& path, const char* mode, crt::Failure& why,
                      std::size_t buffer = kStreamBufferSize) {
    crt::FILE* f = crt::fopen(path, mode, &why);
    if (f) crt::setvbuf(f, buffer);
    return f;
}

EngineResult failure(EngineOutcome outcome, EngineStep step, std::string path = {},
                     crt::Failure why = {}) {
    return {outcome, step, std::move(path), why.error, std::move(why.reason)};
}

const std::string kMismatchTail =
    " is mismatch, may be this file is encrypted with other password or it is encrypted with "
    "other Pellix.";

enum class Direction { Encrypt, Decrypt };

// What one engine call holds. Everything is released on every path, in this order: the two
// streams, the buffers, then key, hash and provider context; the password copy is wiped.
class EngineCall {
  public:
    EngineCall() = default;
    EngineCall(const EngineCall&) = delete;
    EngineCall& operator=(const EngineCall&) = delete;
    ~EngineCall() { release(); }

    // Nothing, or why the file could not be opened.
    std::optional<EngineResult> openSource(const std::string& path,
                                           std::size_t buffer = kStreamBufferSize) {
        sourcePath_ = path;
        crt::Failure why;
        if ((source_ = openStream(path, "rb", why, buffer))) return std::nullopt;
        return failure(EngineOutcome::IoFailure, EngineStep::OpenSource, path, std::move(why));
    }
    std::optional<EngineResult> openDestination(const std::string& path) {
        destinationPath_ = path;
        crt::Failure why;
        if ((destination_ = openStream(path, "wb", why))) return std::nullopt;
        return failure(EngineOutcome::IoFailure, EngineStep::OpenDestination, path,
                       std::move(why));
    }

    // The failure of a stream that is in error: the source's read, else the destination's write
    // (flush: a write-out of what the stream held after the last piece).
    std::optional<EngineResult> streamFailure(EngineStep write = EngineStep::Write) const {
        if (source_ && crt::ferror(source_))
            return failure(EngineOutcome::IoFailure, EngineStep::Read, sourcePath_,
                           crt::ffailure(source_));
        if (destination_ && crt::ferror(destination_))
            return failure(EngineOutcome::IoFailure, write, destinationPath_,
                           crt::ffailure(destination_));
        return std::nullopt;
    }
    // The failure of a write that came back false.
    EngineResult writeFailure(EngineStep step = EngineStep::Write) const {
        return streamFailure(step).value_or(failure(EngineOutcome::IoFailure, step,
                                                    destinationPath_, {EIO, std::strerror(EIO)}));
    }

    // Provider (a second try creates the user's default key container), password, MD5, key.
    bool makeKey(const char* password) {
        using namespace win;
        auto acquire = [this](DWORD flags) {
            return CryptAcquireContextA(&provider_, nullptr, MS_DEF_PROV_A, PROV_RSA_FULL, flags);
        };
        // A third try: another process that found no container either (a second copy, lkf)
        // may have made it between the two.
        if (!acquire(0) && !acquire(CRYPT_NEWKEYSET) &&
            !(GetLastError() == NTE_EXISTS && acquire(0))) {
            provider_ = 0;
            return false;
        }
        fillPasswordBlock(password);
        if (!CryptCreateHash(provider_, CALG_MD5, 0, 0, &hash_)) {
            hash_ = 0;
            return false;
        }
        if (!CryptHashData(hash_, passwordBlock_, static_cast<DWORD>(passwordLength_), 0))
            return false;
        if (!CryptDeriveKey(provider_, CALG_RC4, hash_, 0, &key_)) {
            key_ = 0;
            return false;
        }
        return true;
    }

    // The ring that a whole body goes through; the password check alone needs one piece.
    bool takeRing() { return (ring_ = BufferRing::make()) != nullptr; }
    bool takeChunkBuffer() {
        chunk_ = new (std::nothrow) unsigned char[kPieceSize];
        return chunk_ != nullptr;
    }

    // Reads at most want bytes of the source to into. False on a read error; final tells
    // whether the read reached the end of the source.
    bool readPiece(unsigned char* into, std::size_t want, std::size_t& got, bool& final) {
        got = crt::fread(into, 1, want, source_);
        if (crt::ferror(source_)) return false;
        final = crt::feof(source_) != 0;
        return true;
    }

    bool cipherPiece(Direction direction, unsigned char* data, win::DWORD& length, bool final) {
        const win::BOOL f = final ? win::TRUE : win::FALSE;
        if (direction == Direction::Encrypt)
            return win::CryptEncrypt(key_, 0, f, 0, data, &length,
                                     static_cast<win::DWORD>(kPieceSize));
        return win::CryptDecrypt(key_, 0, f, 0, data, &length);
    }

    bool writeOut(const unsigned char* data, std::size_t length) {
        if (length && crt::fwrite(data, 1, length, destination_) != length) return false;
        return crt::ferror(destination_) == 0;
    }

    // After the last piece: the data still in the stream buffer must reach the file too.
    bool flushDestination() { return crt::fflush(destination_) == 0; }

    // Sends the body through the ring: the source read on the reader thread, the cipher here,
    // the destination written on the writer thread. Progress is reported after each buffer.
    // With reencipher, each buffer deciphered here is enciphered again under reencipher's key
    // and written to reencipher's destination instead of this call's.
    bool runBody(Direction direction, ProgressMeter& progress, EngineCall* reencipher = nullptr) {
        EngineCall& out = reencipher ? *reencipher : *this;
        std::uint64_t unstarted = 0;  // the writer's bytes not yet on their way to the device
        return ring_->run(
            [this](RingBuffer& b) {
                const std::size_t want = BufferRing::kBufferSize - b.length;
                const std::size_t got = crt::fread(b.data + b.length, 1, want, source_);
                b.length += got;
                if (crt::ferror(source_)) return false;
                // A read comes back short only at the end of the source.
                b.last = got < want || crt::feof(source_);
                return true;
            },
            [this, direction, reencipher, &progress](RingBuffer& b) {
                return cipherBuffer(direction, b) &&
                       (!reencipher || reencipher->cipherBuffer(Direction::Encrypt, b)) &&
                       progress.report(b.length - b.workFrom);
            },
            [&out, &unstarted](const RingBuffer& b) {
                if (!out.writeOut(b.data + b.writeFrom, b.length - b.writeFrom)) return false;
                unstarted += b.length - b.writeFrom;
                if (unstarted < kWritebackStep) return true;
                unstarted = 0;
                return crt::startWriteback(out.destination_) == 0;
            });
    }

    // Releases everything; a call done stands only if the destination closed cleanly.
    EngineResult finish(EngineResult result) {
        crt::Failure why;
        if (!release(&why) && result.done())
            result = failure(EngineOutcome::IoFailure, EngineStep::Close, destinationPath_,
                             std::move(why));
        return result;
    }
    EngineResult finishDone() { return finish(EngineResult{}); }

    crt::FILE* source() { return source_; }
    BufferRing& ring() { return *ring_; }
    unsigned char* chunk() { return chunk_; }
    const unsigned char* passwordBlock() const { return passwordBlock_; }
    std::size_t passwordLength() const { return passwordLength_; }

  private:
    // Pieces of 1000 bytes from workFrom on; the piece that comes out short (empty, when the
    // data ends on a piece boundary) is the final one. Only the last buffer has one.
    bool cipherBuffer(Direction direction, RingBuffer& b) {
        for (std::size_t at = b.workFrom;; at += kPieceSize) {
            const std::size_t n = std::min(kPieceSize, b.length - at);
            // A buffer before the last holds whole pieces; a piece cut short there would end
            // the stream too early, so it fails the call instead.
            if (n < kPieceSize && !b.last) return n == 0;
            const bool final = n < kPieceSize;
            win::DWORD length = static_cast<win::DWORD>(n);
            if (!cipherPiece(direction, b.data + at, length, final)) return false;
            if (final) return true;
        }
    }

    void fillPasswordBlock(const char* password) {
        std::memset(passwordBlock_, 0, sizeof passwordBlock_);
        passwordLength_ = 0;
        if (!password) return;
        while (passwordLength_ < kMaxPasswordBytes && password[passwordLength_] != '\0') {
            passwordBlock_[passwordLength_] = static_cast<unsigned char>(password[passwordLength_]);
            ++passwordLength_;
        }
    }

    // False when the destination's stream could not write out what it still held, with why.
    bool release(crt::Failure* why = nullptr) {
        bool clean = true;
        if (source_) crt::fclose(std::exchange(source_, nullptr));
        if (destination_ && crt::fclose(std::exchange(destination_, nullptr), why) != 0)
            clean = false;
        ring_.reset();  // wipes itself
        if (chunk_) {
            secureZero(chunk_, kPieceSize);  // it held the password check
            delete[] std::exchange(chunk_, nullptr);
        }
        if (key_) win::CryptDestroyKey(std::exchange(key_, 0));
        if (hash_) win::CryptDestroyHash(std::exchange(hash_, 0));
        if (provider_) win::CryptReleaseContext(std::exchange(provider_, 0), 0);
        secureZero(passwordBlock_, sizeof passwordBlock_);
        passwordLength_ = 0;
        return clean;
    }

    crt::FILE* source_ = nullptr;
    crt::FILE* destination_ = nullptr;
    std::string sourcePath_, destinationPath_;
    std::unique_ptr<BufferRing> ring_;
    unsigned char* chunk_ = nullptr;
    win::HCRYPTPROV provider_ = 0;
    win::HCRYPTHASH hash_ = 0;
    win::HCRYPTKEY key_ = 0;
    unsigned char passwordBlock_[kPasswordBlockSize] = {};
    std::size_t passwordLength_ = 0;
};

// The first decrypted piece after a passing check.
struct FirstPiece {
    win::DWORD length = 0;
    bool final = false;
};

// Header and password check on a container whose source stream is open and whose key is made:
// the steps that decryptFile and checkPassword share. The first piece is read into data
// (kPieceSize bytes) and deciphered there. Nothing when the check passes, else why not.
std::optional<EngineResult> checkOpenedContainer(EngineCall& call, const std::string& path,
                                                 ProgressMeter& progress, unsigned char* data,
                                                 FirstPiece& piece) {
    auto readFault = [&] {
        return call.streamFailure().value_or(
            failure(EngineOutcome::IoFailure, EngineStep::Read, path, {EIO, std::strerror(EIO)}));
    };
    unsigned char magic[4] = {};
    if (crt::fread(magic, 1, sizeof magic, call.source()) != sizeof magic ||
        !format::isMagic(magic)) {
        if (crt::ferror(call.source())) {
            EngineResult r = readFault();
            r.step = EngineStep::Magic;
            return r;
        }
        return failure(EngineOutcome::NotContainer, EngineStep::Check, path);
    }

    // formatVersion and plainLength are not used; the name is passed over. A file that ends
    // inside these fields leaves an empty body, which fails the check below.
    unsigned char fields[12] = {};
    if (crt::fread(fields, 1, sizeof fields, call.source()) == sizeof fields) {
        std::uint32_t nameLength = format::getLe32(fields + 8);
        if (crt::fseek(call.source(), nameLength, SEEK_CUR) != 0) return readFault();
    }
    if (crt::ferror(call.source())) return readFault();

    if (progress.wanted()) {
        // The body runs to the end of the file; measuring it costs two seeks.
        std::int64_t at = crt::ftell(call.source());
        if (at >= 0 && crt::fseek(call.source(), 0, SEEK_END) == 0) {
            std::int64_t end = crt::ftell(call.source());
            if (crt::fseek(call.source(), at, SEEK_SET) != 0) return readFault();
            progress.setTotal(end > at ? static_cast<std::uint64_t>(end - at) : 0);
        }
    }

    std::size_t got = 0;
    const bool read = call.readPiece(data, kPieceSize, got, piece.final);
    piece.length = static_cast<win::DWORD>(got);
    if (!read) return readFault();
    if (!call.cipherPiece(Direction::Decrypt, data, piece.length, piece.final))
        return failure(EngineOutcome::CipherFailure, EngineStep::Cipher, path);

    // Nothing after the header: no password opens it. Under a wrong key a short check cannot
    // be told from another password, so only the empty body counts as damaged.
    if (piece.length == 0) return failure(EngineOutcome::Damaged, EngineStep::Check, path);
    const std::size_t stored = data[0];
    const bool pass = piece.length >= 1 + stored && stored == call.passwordLength() &&
                      std::memcmp(data + 1, call.passwordBlock(), stored) == 0;
    if (!pass) return failure(EngineOutcome::WrongPassword, EngineStep::Check, path);
    return std::nullopt;
}

// Why a body's run through the ring stopped: a stream in error, the hook, else the cipher.
EngineResult bodyFailure(const EngineCall& from, const EngineCall* to,
                         const ProgressMeter& progress) {
    if (auto fault = from.streamFailure()) return *fault;
    if (to)
        if (auto fault = to->streamFailure()) return *fault;
    if (progress.cancelled()) return failure(EngineOutcome::Cancelled, EngineStep::Progress);
    return failure(EngineOutcome::CipherFailure, EngineStep::Cipher);
}

EngineResult cancelled() {
    return failure(EngineOutcome::Cancelled, EngineStep::Progress);
}

EngineResult keyFailure() {
    return failure(EngineOutcome::CipherFailure, EngineStep::Key);
}

EngineResult noMemory() {
    return failure(EngineOutcome::OutOfMemory, EngineStep::Memory);
}

// The window's boxes for a failed call, as decryptFile, reencryptFile and checkPassword show them.
void showDecryptionBox(const EngineResult& r) {
    const std::optional<std::string> text = windowMessage(r, false, reportMismatch != 0);
    if (!text) return;
    if (r.step == EngineStep::OpenSource || r.step == EngineStep::OpenDestination)
        win::MessageBoxA(nullptr, text->c_str(), "Error", win::MB_ICONERROR);
    else
        showMessage(*text);
}

std::uint8_t asByte(const EngineResult& r) {
    return r.done() ? 1 : 0;
}

}  // namespace

void setEngineProgress(EngineProgress progress) {
    progressSlot() = std::move(progress);
}

EngineProgressScope::EngineProgressScope(EngineProgress progress)
    : previous_(std::exchange(progressSlot(), std::move(progress))) {}

EngineProgressScope::~EngineProgressScope() {
    progressSlot() = std::move(previous_);
}

std::optional<std::string> windowMessage(const EngineResult& r, bool encrypting, bool mismatches) {
    if (encrypting) {
        if (r.outcome == EngineOutcome::OutOfMemory) return "Out of memory!";
        return std::nullopt;
    }
    switch (r.outcome) {
        case EngineOutcome::IoFailure:
            if (r.step == EngineStep::OpenSource || r.step == EngineStep::OpenDestination)
                return "Decryption failed: error open " + r.path + "!";
            if (r.step == EngineStep::Magic) return "File " + r.path + " is not an encrypted file.";
            return std::nullopt;
        case EngineOutcome::NotContainer:
            return "File " + r.path + " is not an encrypted file.";
        case EngineOutcome::WrongPassword:
        case EngineOutcome::Damaged:
            if (!mismatches) return std::nullopt;
            return "The password of file " + r.path + kMismatchTail;
        default:
            return std::nullopt;
    }
}

std::uint8_t encryptFile(const std::string& source, const std::string& destination,
                         const char* password) {
    // What follows the source path's last backslash; the second byte of a double-byte character
    // may be 0x5C, and is no separator then.
    return encryptFileAs(source, destination, password,
                         std::string(pellix::dbcs::afterLastOf(win::GetACP(), source, "\\")));
}

std::uint8_t encryptFileAs(const std::string& source, const std::string& destination,
                           const char* password, const std::string& storedName) {
    const EngineResult r = encryptFileResult(source, destination, password, storedName);
    if (const std::optional<std::string> text = windowMessage(r, true))
        win::MessageBoxA(nullptr, text->c_str(), "Error", win::MB_ICONINFORMATION);
    return asByte(r);
}

EngineResult encryptFileResult(const std::string& source, const std::string& destination,
                               const char* password, const std::string& storedName) {
    EngineCall call;
    if (auto fault = call.openSource(source)) return call.finish(*fault);
    if (auto fault = call.openDestination(destination)) return call.finish(*fault);
    if (!call.makeKey(password)) return call.finish(keyFailure());
    if (!call.takeRing()) return call.finish(noMemory());

    auto readFault = [&] {
        return call.streamFailure().value_or(failure(EngineOutcome::IoFailure, EngineStep::Read,
                                                     source, {EIO, std::strerror(EIO)}));
    };
    if (crt::fseek(call.source(), 0, SEEK_END) != 0) return call.finish(readFault());
    const std::int64_t length = crt::ftell(call.source());
    if (length < 0 || crt::fseek(call.source(), 0, SEEK_SET) != 0)
        return call.finish(readFault());
    if (storedName.size() > 0xFFFFFFFFu)
        return call.finish(failure(EngineOutcome::IoFailure, EngineStep::Write, destination,
                                   {EFBIG, std::strerror(EFBIG)}));

    std::string header(kHeaderFixedSize, '\0');
    auto* h = reinterpret_cast<unsigned char*>(header.data());
    std::memcpy(h, kContainerMagic, 4);
    std::memcpy(h + 4, format::kFormatVersion, 4);
    format::putLe32(h + 8, plainLengthField(static_cast<std::uint64_t>(length)));
    format::putLe32(h + 12, static_cast<std::uint32_t>(storedName.size()));
    header += storedName;
    // Flushed on its own, so that the body's buffers go to the file straight from the ring.
    if (!call.writeOut(reinterpret_cast<const unsigned char*>(header.data()), header.size()) ||
        !call.flushDestination())
        return call.finish(call.writeFailure());

    // The first piece begins with the password check: its length, then its bytes.
    const std::size_t passwordLength = call.passwordLength();
    RingBuffer& head = call.ring().first();
    head.data[0] = static_cast<unsigned char>(passwordLength);
    std::memcpy(head.data + 1, call.passwordBlock(), passwordLength);
    head.length = 1 + passwordLength;

    ProgressMeter progress(1 + passwordLength + static_cast<std::uint64_t>(length));
    if (!progress.report(0)) return call.finish(cancelled());
    if (!call.runBody(Direction::Encrypt, progress))
        return call.finish(bodyFailure(call, nullptr, progress));
    if (!call.flushDestination()) return call.finish(call.writeFailure(EngineStep::Flush));
    return call.finishDone();
}

std::uint8_t decryptFile(const std::string& source, const std::string& destination,
                         const char* password) {
    const EngineResult r = decryptFileResult(source, destination, password);
    showDecryptionBox(r);
    return asByte(r);
}

EngineResult decryptFileResult(const std::string& source, const std::string& destination,
                               const char* password) {
    EngineCall call;
    if (auto fault = call.openSource(source)) return call.finish(*fault);
    // Opened before anything is known about the source, so every later failure leaves it.
    if (auto fault = call.openDestination(destination)) return call.finish(*fault);
    if (!call.makeKey(password)) return call.finish(keyFailure());
    if (!call.takeRing()) return call.finish(noMemory());
    ProgressMeter progress(0);
    FirstPiece piece;
    RingBuffer& head = call.ring().first();
    const std::optional<EngineResult> refused =
        checkOpenedContainer(call, source, progress, head.data, piece);
    head.length = piece.length;  // so that the ring wipes the piece whatever came of the check
    if (refused) return call.finish(*refused);

    // The plain text begins after the check; the piece is deciphered already.
    const std::size_t checkBytes = 1 + call.passwordLength();
    if (!progress.report(piece.length)) return call.finish(cancelled());
    if (piece.final) {
        if (!call.writeOut(head.data + checkBytes, piece.length - checkBytes))
            return call.finish(call.writeFailure());
    } else {
        head.workFrom = piece.length;
        head.writeFrom = checkBytes;
        if (!call.runBody(Direction::Decrypt, progress))
            return call.finish(bodyFailure(call, nullptr, progress));
    }
    if (!call.flushDestination()) return call.finish(call.writeFailure(EngineStep::Flush));
    return call.finishDone();
}

std::uint8_t reencryptFile(const std::string& source, const std::string& destination,
                           const char* oldPassword, const char* newPassword) {
    const EngineResult r = reencryptFileResult(source, destination, oldPassword, newPassword);
    showDecryptionBox(r);
    return asByte(r);
}

EngineResult reencryptFileResult(const std::string& source, const std::string& destination,
                                 const char* oldPassword, const char* newPassword) {
    EngineCall from;  // reads the source under the old key; owns the ring
    EngineCall to;    // writes the destination under the new key
    // The destination's close decides last; the source's result goes first.
    auto end = [&](EngineResult r) { return to.finish(from.finish(std::move(r))); };
    if (auto fault = from.openSource(source)) return end(*fault);
    if (auto fault = to.openDestination(destination)) return end(*fault);
    if (!from.makeKey(oldPassword) || !to.makeKey(newPassword)) return end(keyFailure());
    if (!from.takeRing()) return end(noMemory());
    ProgressMeter progress(0);
    FirstPiece piece;
    RingBuffer& head = from.ring().first();
    const std::optional<EngineResult> refused =
        checkOpenedContainer(from, source, progress, head.data, piece);
    head.length = piece.length;  // so that the ring wipes the piece whatever came of the check
    if (refused) return end(*refused);

    auto streamFault = [&] {
        if (auto fault = from.streamFailure()) return *fault;
        return to.streamFailure().value_or(failure(EngineOutcome::IoFailure, EngineStep::Read,
                                                   source, {EIO, std::strerror(EIO)}));
    };
    // The clear header goes over as it is: version, plainLength and the stored name's bytes.
    const std::int64_t bodyAt = crt::ftell(from.source()) - static_cast<std::int64_t>(piece.length);
    if (bodyAt < static_cast<std::int64_t>(kHeaderFixedSize) ||
        crt::fseek(from.source(), 0, SEEK_SET) != 0)
        return end(streamFault());
    unsigned char header[4096];
    for (std::int64_t left = bodyAt; left > 0;) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::int64_t>(left, sizeof header));
        if (crt::fread(header, 1, want, from.source()) != want || !to.writeOut(header, want))
            return end(streamFault());
        left -= static_cast<std::int64_t>(want);
    }
    if (crt::fseek(from.source(), bodyAt + piece.length, SEEK_SET) != 0) return end(streamFault());

    // The new password check, then the content of the first piece, enciphered as one stretch of
    // the new key stream; the rest of the body follows through the ring.
    const std::size_t oldCheck = 1 + from.passwordLength();
    const std::size_t newCheck = 1 + to.passwordLength();
    const std::size_t content = piece.length - oldCheck;
    unsigned char first[1 + kMaxPasswordBytes + kPieceSize];
    first[0] = static_cast<unsigned char>(to.passwordLength());
    std::memcpy(first + 1, to.passwordBlock(), to.passwordLength());
    std::memcpy(first + newCheck, head.data + oldCheck, content);
    bool ciphered = true;
    const std::size_t firstLength = newCheck + content;
    for (std::size_t at = 0; ciphered && at < firstLength; at += kPieceSize) {
        win::DWORD n = static_cast<win::DWORD>(std::min(kPieceSize, firstLength - at));
        const bool final = piece.final && at + n == firstLength;
        ciphered = to.cipherPiece(Direction::Encrypt, first + at, n, final);
    }
    const bool written = ciphered && to.writeOut(first, firstLength);
    secureZero(first, sizeof first);
    if (!ciphered) return end(failure(EngineOutcome::CipherFailure, EngineStep::Cipher));
    if (!written) return end(streamFault());
    if (!progress.report(piece.length)) return end(cancelled());
    if (!piece.final) {
        head.workFrom = piece.length;
        head.writeFrom = piece.length;
        if (!from.runBody(Direction::Decrypt, progress, &to))
            return end(bodyFailure(from, &to, progress));
    }
    if (!to.flushDestination()) return end(to.writeFailure(EngineStep::Flush));
    return end(EngineResult{});
}

std::optional<std::uint64_t> statedPlainLength(const ContainerHeader& header) {
    if (header.plainLength == kPlainLengthUnknown) return std::nullopt;
    return header.plainLength;
}

std::optional<std::uint64_t> wholeContainerSize(const std::string& path,
                                                const ContainerHeader& header,
                                                const char* password) {
    const std::optional<std::uint64_t> plain = statedPlainLength(header);
    if (!plain || !header.nameComplete) return std::nullopt;
    EngineCall call;
    if (call.openSource(path, kCheckBufferSize) || !call.makeKey(password) ||
        !call.takeChunkBuffer())
        return std::nullopt;
    ProgressMeter progress(0, false);
    FirstPiece piece;
    if (checkOpenedContainer(call, path, progress, call.chunk(), piece)) return std::nullopt;
    return header.bodyOffset + 1 + call.passwordLength() + *plain;
}

std::uint8_t checkPassword(const std::string& container, const char* password) {
    const EngineResult r = checkPasswordResult(container, password);
    showDecryptionBox(r);
    return asByte(r);
}

EngineResult checkPasswordResult(const std::string& container, const char* password) {
    EngineCall call;
    if (auto fault = call.openSource(container, kCheckBufferSize)) return call.finish(*fault);
    if (!call.makeKey(password)) return call.finish(keyFailure());
    if (!call.takeChunkBuffer()) return call.finish(noMemory());
    // A trial reads the first piece only; nobody wants progress for that.
    ProgressMeter progress(0, false);
    FirstPiece piece;
    if (auto refused = checkOpenedContainer(call, container, progress, call.chunk(), piece))
        return call.finish(*refused);
    return call.finishDone();
}

PasswordTrial tryPassword(const std::string& container, const char* password) {
    const EngineResult r = checkPasswordResult(container, password);
    switch (r.outcome) {
        case EngineOutcome::Done:
            return PasswordTrial::Opens;
        case EngineOutcome::WrongPassword:
        case EngineOutcome::NotContainer:
        case EngineOutcome::Damaged:
            return PasswordTrial::Other;
        case EngineOutcome::CipherFailure:
            return r.step == EngineStep::Key ? PasswordTrial::Unreadable : PasswordTrial::Other;
        default:
            return PasswordTrial::Unreadable;
    }
}

}  // namespace pellix
