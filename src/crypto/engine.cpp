// encryptFile, decryptFile and the password check they share.

#include "engine.h"

#include <cstdio>
#include <new>
#include <utility>

#include "appstate.h"
#include "container_format.h"
#include "crt.h"
#include "cryptoapi.h"
#include "prompter.h"
#include "secure_zero.h"
#include "win.h"

namespace pellix {

namespace {

constexpr std::size_t kPasswordBlockSize = 44;
// The pieces stay 1000 bytes so that containers come out the same on every build; the streams
// under them read and write in large blocks.
constexpr std::size_t kStreamBufferSize = 64 * 1024;  // larger buffers spill out of the cache
constexpr std::uint64_t kProgressStep = 4ull << 20;

EngineProgress& progressSlot() {
    static EngineProgress progress;
    return progress;
}

// Reports progress about every kProgressStep bytes; one comparison per piece otherwise.
class ProgressMeter {
  public:
    explicit ProgressMeter(std::uint64_t total, bool enabled = true)
        : report_(enabled ? progressSlot() : EngineProgress{}), total_(total) {}
    bool wanted() const { return static_cast<bool>(report_); }
    void setTotal(std::uint64_t total) { total_ = total; }
    void add(std::size_t bytes) {
        done_ += bytes;
        if (done_ >= next_ && report_) {
            report_(done_, total_);
            next_ = done_ + kProgressStep;
        }
    }
    void finish() {
        if (report_) report_(done_, total_);
    }

  private:
    EngineProgress report_;  // a copy: a callback may replace the installed one
    std::uint64_t total_;
    std::uint64_t done_ = 0;
    std::uint64_t next_ = kProgressStep;
};

// The password check reads the header and one piece; a small buffer keeps it to a few
// kilobytes of the container, however large the container is.
constexpr std::size_t kCheckBufferSize = 4096;

crt::FILE* openStream(const std::string& path, const char* mode,
                      std::size_t buffer = kStreamBufferSize) {
    crt::FILE* f = crt::fopen(path, mode);
    if (f) crt::setvbuf(f, buffer);
    return f;
}

void openFailureBox(const std::string& path) {
    const std::string text = "Decryption failed: error open " + path + "!";
    win::MessageBoxA(nullptr, text.c_str(), "Error", win::MB_ICONERROR);
}

// What one engine call holds. Everything is released on every path, in this order: the two
// streams, the piece buffer, then key, hash and provider context; the password copy is wiped.
class EngineCall {
  public:
    EngineCall() = default;
    EngineCall(const EngineCall&) = delete;
    EngineCall& operator=(const EngineCall&) = delete;
    ~EngineCall() { release(); }

    bool openSource(const std::string& path, std::size_t buffer = kStreamBufferSize) {
        return (source_ = openStream(path, "rb", buffer));
    }
    bool openDestination(const std::string& path) {
        destination_ = openStream(path, "wb");
        // The cipher runs on while the last buffer is being written out.
        if (destination_) crt::setWriteBehind(destination_);
        return destination_ != nullptr;
    }

    // Provider (a second try creates the user's default key container), password, MD5, key.
    bool makeKey(const char* password) {
        using namespace win;
        if (!CryptAcquireContextA(&provider_, nullptr, MS_DEF_PROV_A, PROV_RSA_FULL, 0) &&
            !CryptAcquireContextA(&provider_, nullptr, MS_DEF_PROV_A, PROV_RSA_FULL,
                                  CRYPT_NEWKEYSET)) {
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

    bool takeChunkBuffer() {
        chunk_ = new (std::nothrow) unsigned char[kPieceSize];
        return chunk_ != nullptr;
    }

    // Reads at most want bytes of the source to chunk + offset. False on a read error; final
    // tells whether the read reached the end of the source.
    bool readPiece(std::size_t offset, std::size_t want, std::size_t& got, bool& final) {
        got = crt::fread(chunk_ + offset, 1, want, source_);
        if (crt::ferror(source_)) return false;
        final = crt::feof(source_) != 0;
        return true;
    }

    bool encryptPiece(win::DWORD& length, bool final) {
        return win::CryptEncrypt(key_, 0, final ? win::TRUE : win::FALSE, 0, chunk_, &length,
                                 static_cast<win::DWORD>(kPieceSize));
    }
    bool decryptPiece(win::DWORD& length, bool final) {
        return win::CryptDecrypt(key_, 0, final ? win::TRUE : win::FALSE, 0, chunk_, &length);
    }

    bool writeOut(const unsigned char* data, std::size_t length) {
        if (length && crt::fwrite(data, 1, length, destination_) != length) return false;
        return crt::ferror(destination_) == 0;
    }

    // After the last piece: the data still in the stream buffer must reach the file too.
    bool flushDestination() { return crt::fflush(destination_) == 0; }

    // Releases everything; a result of 1 stands only if the destination closed cleanly.
    std::uint8_t finish(std::uint8_t result) {
        if (!release()) result = 0;
        return result;
    }

    crt::FILE* source() { return source_; }
    unsigned char* chunk() { return chunk_; }
    const unsigned char* passwordBlock() const { return passwordBlock_; }
    std::size_t passwordLength() const { return passwordLength_; }

  private:
    void fillPasswordBlock(const char* password) {
        std::memset(passwordBlock_, 0, sizeof passwordBlock_);
        passwordLength_ = 0;
        if (!password) return;
        while (passwordLength_ < kMaxPasswordBytes && password[passwordLength_] != '\0') {
            passwordBlock_[passwordLength_] = static_cast<unsigned char>(password[passwordLength_]);
            ++passwordLength_;
        }
    }

    // False when the destination's stream could not write out what it still held.
    bool release() {
        bool clean = true;
        if (source_) crt::fclose(std::exchange(source_, nullptr));
        if (destination_ && crt::fclose(std::exchange(destination_, nullptr)) != 0) clean = false;
        if (chunk_) {
            pellix::secureZero(chunk_, kPieceSize);  // it held plain text
            delete[] std::exchange(chunk_, nullptr);
        }
        if (key_) win::CryptDestroyKey(std::exchange(key_, 0));
        if (hash_) win::CryptDestroyHash(std::exchange(hash_, 0));
        if (provider_) win::CryptReleaseContext(std::exchange(provider_, 0), 0);
        pellix::secureZero(passwordBlock_, sizeof passwordBlock_);
        passwordLength_ = 0;
        return clean;
    }

    crt::FILE* source_ = nullptr;
    crt::FILE* destination_ = nullptr;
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

// Key, header and password check on a container whose source stream is open: the steps that
// decryptFile and checkPassword share, with their messages. True when the check passes; the
// piece is then in the call's chunk buffer.
bool checkOpenedContainer(EngineCall& call, const std::string& path, const char* password,
                          ProgressMeter& progress, FirstPiece& piece) {
    if (!call.makeKey(password)) return false;
    if (!call.takeChunkBuffer()) return false;

    unsigned char magic[4] = {};
    if (crt::fread(magic, 1, sizeof magic, call.source()) != sizeof magic ||
        !format::isMagic(magic)) {
        showMessage("File " + path + " is not an encrypted file.");
        return false;
    }

    // formatVersion and plainLength are not used; the name is passed over. A file that ends
    // inside these fields leaves an empty body, which fails the check below.
    unsigned char fields[12] = {};
    if (crt::fread(fields, 1, sizeof fields, call.source()) == sizeof fields) {
        std::uint32_t nameLength = format::getLe32(fields + 8);
        if (crt::fseek(call.source(), nameLength, SEEK_CUR) != 0) return false;
    }
    if (crt::ferror(call.source())) return false;

    if (progress.wanted()) {
        // The body runs to the end of the file; measuring it costs two seeks.
        std::int64_t at = crt::ftell(call.source());
        if (at >= 0 && crt::fseek(call.source(), 0, SEEK_END) == 0) {
            std::int64_t end = crt::ftell(call.source());
            if (crt::fseek(call.source(), at, SEEK_SET) != 0) return false;
            progress.setTotal(end > at ? static_cast<std::uint64_t>(end - at) : 0);
        }
    }

    std::size_t got = 0;
    if (!call.readPiece(0, kPieceSize, got, piece.final)) return false;
    piece.length = static_cast<win::DWORD>(got);
    if (!call.decryptPiece(piece.length, piece.final)) return false;

    const unsigned char* data = call.chunk();
    const std::size_t stored = piece.length >= 1 ? data[0] : 0;
    const bool pass = piece.length >= 1 && piece.length >= 1 + stored &&
                      stored == call.passwordLength() &&
                      std::memcmp(data + 1, call.passwordBlock(), stored) == 0;
    if (!pass) {
        if (reportMismatch != 0)
            showMessage("The password of file " + path +
                        " is mismatch, may be this file is encrypted with other password or it "
                        "is encrypted with other Pellix.");
        return false;
    }
    return true;
}

std::string lastComponent(const std::string& path) {
    auto cut = path.find_last_of('\\');
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace

void setEngineProgress(EngineProgress progress) {
    progressSlot() = std::move(progress);
}

std::uint8_t encryptFile(const std::string& source, const std::string& destination,
                         const char* password) {
    return encryptFileAs(source, destination, password, lastComponent(source));
}

std::uint8_t encryptFileAs(const std::string& source, const std::string& destination,
                           const char* password, const std::string& storedName) {
    EngineCall call;
    if (!call.openSource(source)) return call.finish(0);
    if (!call.openDestination(destination)) return call.finish(0);
    if (!call.makeKey(password)) return call.finish(0);
    if (!call.takeChunkBuffer()) {
        win::MessageBoxA(nullptr, "Out of memory!", "Error", win::MB_ICONINFORMATION);
        return call.finish(0);
    }

    if (crt::fseek(call.source(), 0, SEEK_END) != 0) return call.finish(0);
    const std::int64_t length = crt::ftell(call.source());
    if (length < 0 || crt::fseek(call.source(), 0, SEEK_SET) != 0) return call.finish(0);
    if (storedName.size() > 0xFFFFFFFFu) return call.finish(0);

    std::string header(kHeaderFixedSize, '\0');
    auto* h = reinterpret_cast<unsigned char*>(header.data());
    std::memcpy(h, kContainerMagic, 4);
    std::memcpy(h + 4, format::kFormatVersion, 4);
    format::putLe32(h + 8, plainLengthField(static_cast<std::uint64_t>(length)));
    format::putLe32(h + 12, static_cast<std::uint32_t>(storedName.size()));
    header += storedName;
    if (!call.writeOut(reinterpret_cast<const unsigned char*>(header.data()), header.size()))
        return call.finish(0);

    const std::size_t passwordLength = call.passwordLength();
    ProgressMeter progress(1 + passwordLength + static_cast<std::uint64_t>(length));
    unsigned char* chunk = call.chunk();
    chunk[0] = static_cast<unsigned char>(passwordLength);
    std::memcpy(chunk + 1, call.passwordBlock(), passwordLength);
    std::size_t offset = 1 + passwordLength;
    for (;;) {
        std::size_t got = 0;
        bool final = false;
        if (!call.readPiece(offset, kPieceSize - offset, got, final)) return call.finish(0);
        win::DWORD dataLength = static_cast<win::DWORD>(offset + got);
        if (!call.encryptPiece(dataLength, final)) return call.finish(0);
        if (!call.writeOut(chunk, dataLength)) return call.finish(0);
        progress.add(dataLength);
        if (final) break;
        offset = 0;
    }
    if (!call.flushDestination()) return call.finish(0);
    std::uint8_t result = call.finish(1);
    if (result) progress.finish();
    return result;
}

std::uint8_t decryptFile(const std::string& source, const std::string& destination,
                         const char* password) {
    EngineCall call;
    if (!call.openSource(source)) {
        openFailureBox(source);
        return call.finish(0);
    }
    // Opened before anything is known about the source, so every later failure leaves it.
    if (!call.openDestination(destination)) {
        openFailureBox(destination);
        return call.finish(0);
    }
    ProgressMeter progress(0);
    FirstPiece piece;
    if (!checkOpenedContainer(call, source, password, progress, piece)) return call.finish(0);

    unsigned char* chunk = call.chunk();
    const std::size_t checkBytes = 1 + call.passwordLength();
    if (!call.writeOut(chunk + checkBytes, piece.length - checkBytes)) return call.finish(0);
    progress.add(piece.length);
    bool final = piece.final;
    while (!final) {
        std::size_t got = 0;
        if (!call.readPiece(0, kPieceSize, got, final)) return call.finish(0);
        win::DWORD dataLength = static_cast<win::DWORD>(got);
        if (!call.decryptPiece(dataLength, final)) return call.finish(0);
        if (!call.writeOut(chunk, dataLength)) return call.finish(0);
        progress.add(dataLength);
    }
    if (!call.flushDestination()) return call.finish(0);
    std::uint8_t result = call.finish(1);
    if (result) progress.finish();
    return result;
}

std::uint8_t checkPassword(const std::string& container, const char* password) {
    EngineCall call;
    if (!call.openSource(container, kCheckBufferSize)) {
        openFailureBox(container);
        return call.finish(0);
    }
    // A trial reads the first piece only; nobody wants progress for that.
    ProgressMeter progress(0, false);
    FirstPiece piece;
    return call.finish(checkOpenedContainer(call, container, password, progress, piece) ? 1 : 0);
}

}  // namespace pellix
