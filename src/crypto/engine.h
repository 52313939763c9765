// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The encrypted container (.lkf) and the engine that writes and reads it.
//
// Layout, all numbers unsigned 32-bit little-endian: magic CE FA AF EC, format version "0100",
// plainLength, nameLength N, N bytes of the plain file's name, then the RC4 body: one byte L,
// the L password bytes, the file's bytes. The body is one key stream, written in pieces of 1000
// bytes.
//
// Paths are program paths ("E:\secure\a.txt"); every file is reached through crt::. Boxes go
// through the Prompter: the open failures of decryptFile and checkPassword as Windows message
// boxes, "is not an encrypted file." and the password mismatch as ShowMessage. The calls that
// return an EngineResult show none: they say what happened, and those with boxes are built on
// them.
//
// A body of more than one ring buffer (256,000 bytes) moves through a ring of four: a reader
// thread reads the source, the calling thread ciphers each buffer in place in pieces of 1000
// bytes, a writer thread writes it out and starts it on its way to the device; on a thread that
// holds a BufferRing::OnThisThread (a worker of a run of many files) the reading and writing are
// the calling thread's too, with the same bytes written. Every box and every progress report
// comes from the calling thread; every thread has ended when a call returns, and the ring is
// wiped.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace pellix {

inline constexpr std::uint8_t kContainerMagic[4] = {0xCE, 0xFA, 0xAF, 0xEC};
inline constexpr std::size_t kHeaderFixedSize = 16;
inline constexpr std::size_t kPieceSize = 1000;
inline constexpr std::size_t kMaxPasswordBytes = 16;

// Passwords: only the bytes up to the terminating zero and at most the first 16 of them count,
// so two passwords that agree in their first 16 bytes are the same password here. A null
// password is taken as the empty one.

// True when the file's first four bytes are the magic. Never changes anything; a file that
// cannot be opened or read (missing, locked, a folder) is not a container.
[[nodiscard]] bool isEncryptedFile(const std::string& path);

// What an engine call came to: done, or why not, at which step, on which file, and the system's
// reason. The calls that return it show no box; encryptFile and the others below are these calls
// with the window's boxes.
enum class EngineOutcome {
    Done,
    WrongPassword,  // the password check does not match
    NotContainer,   // the source holds no container (fewer than 4 bytes, or no magic)
    Damaged,        // the container ends inside its header or before its password check
    Cancelled,      // the progress hook said stop
    IoFailure,      // a file could not be opened, read or written
    OutOfMemory,    // no heap for the buffers
    CipherFailure,  // the cryptographic service refused the key or a piece
};
enum class EngineStep {
    None,
    OpenSource,
    OpenDestination,
    Key,      // the provider, the hash and the key
    Memory,   // the buffers
    Magic,    // the source's first four bytes, which the window takes as no container when unread
    Check,    // the header and the password check
    Read,     // the source, after it was opened
    Cipher,
    Write,    // the destination
    Flush,    // the destination's stream written out after the last piece
    Close,    // the destination closed
    Progress, // the hook stopped the call
};
struct EngineResult {
    EngineOutcome outcome = EngineOutcome::Done;
    EngineStep step = EngineStep::None;
    std::string path;    // the file of the step, as the call was given it; empty for none
    int error = 0;       // errno of the failed file call; 0 when no file call failed
    std::string reason;  // the system's words for it ("No space left on device"), with error
    bool done() const { return outcome == EngineOutcome::Done; }
};

// The calls below as results.
[[nodiscard]] EngineResult encryptFileResult(const std::string& source,
                                             const std::string& destination, const char* password,
                                             const std::string& storedName);
[[nodiscard]] EngineResult decryptFileResult(const std::string& source,
                                             const std::string& destination, const char* password);
[[nodiscard]] EngineResult reencryptFileResult(const std::string& source,
                                               const std::string& destination,
                                               const char* oldPassword, const char* newPassword);
[[nodiscard]] EngineResult checkPasswordResult(const std::string& container, const char* password);

// The text of the box the window's call shows for a result, nothing when it shows none:
// encrypting for encryptFile and encryptFileAs, else decryptFile, reencryptFile and
// checkPassword. The mismatch is told only with mismatches (the window's reportMismatch). For
// front ends that tell a failure as the window does, in their own way.
[[nodiscard]] std::optional<std::string> windowMessage(const EngineResult& result, bool encrypting,
                                                       bool mismatches = true);

// 1 when the whole container was written, 0 on any failure. The stored name is what follows the
// source path's last backslash (the whole path when it has none). Silent on every failure but
// one: no heap for the buffers shows "Out of memory!". The destination is opened right
// after the source; after a later failure it is left behind, empty or partly written, for the
// caller to delete. Success is reported only once the destination's stream has been flushed
// and closed without error, so a disk that fills up during the last pieces is a failure.
[[nodiscard]] std::uint8_t encryptFile(const std::string& source, const std::string& destination,
                                       const char* password);
// The same with the stored name given by the caller (the container tool stores the last
// component of a path of this machine).
[[nodiscard]] std::uint8_t encryptFileAs(const std::string& source, const std::string& destination,
                                         const char* password, const std::string& storedName);

// 1 when the password matched and the whole plain content was written, 0 on any failure. Order:
// open the source (box "Decryption failed: error open <source>!" on failure), open the
// destination (the same box with the destination path), then the key, the header and the
// password check, then the body to the end of the file. The password mismatch is shown only
// while AppState reportMismatch is not 0. The destination is left behind after a failure, as
// with encryptFile; on a failed password check it is empty.
[[nodiscard]] std::uint8_t decryptFile(const std::string& source, const std::string& destination,
                                       const char* password);

// The container source written to destination under newPassword, its plain content only in
// memory: the clear header goes over byte for byte (version, plainLength, stored name), the body
// is deciphered under oldPassword and enciphered under newPassword, its password check then the
// new one. 1 when the old password matched and the whole container was written, 0 on any
// failure, with the messages of decryptFile. The destination is left behind after a failure, as
// with encryptFile; it never holds plain content.
[[nodiscard]] std::uint8_t reencryptFile(const std::string& source, const std::string& destination,
                                         const char* oldPassword, const char* newPassword);

// The password check of decryptFile with its messages, for trying a password: 1 when the
// container's stored password check passes. Opens no destination and writes nothing; reads no
// more than the header and the first piece of the body.
[[nodiscard]] std::uint8_t checkPassword(const std::string& container, const char* password);

// checkPassword without any box, for work over many containers that tells its own findings:
// whether the password opens the container, or why the container could not be read.
enum class PasswordTrial { Opens, Other, Unreadable };
[[nodiscard]] PasswordTrial tryPassword(const std::string& container, const char* password);

struct ContainerHeader {
    char formatVersion[4] = {};
    std::uint32_t plainLength = 0;
    std::uint32_t nameLength = 0;
    std::string name;              // the stored name's bytes as read; empty when NameTooLong
    bool nameComplete = false;     // all nameLength bytes were present and read
    std::uint64_t bodyOffset = 0;  // 16 + nameLength
    std::uint64_t fileSize = 0;
};

// CannotOpen: the file cannot be opened or measured. NotContainer: fewer than 4 bytes or no
// magic. Truncated: the file ends inside the 16 fixed bytes, or before the end of the name
// (name then holds what there is of it, unless nameLength is over maxName). NameTooLong: the
// whole name is there but longer than maxName bytes; it is not read. Nothing is allocated for a
// name beyond maxName, whatever nameLength claims.
enum class HeaderStatus { Ok, CannotOpen, NotContainer, Truncated, NameTooLong };

// Reads the clear header. Reads never go beyond what the file holds or the name limit.
[[nodiscard]] HeaderStatus readContainerHeader(const std::string& path, ContainerHeader& out,
                                               std::size_t maxName = 511);

// The plainLength that states no length: a file of 4 GiB or more, or one that its writer could
// not measure.
inline constexpr std::uint32_t kPlainLengthUnknown = 0xFFFFFFFF;

// The plain length a header states; nothing when its field states none (kPlainLengthUnknown).
[[nodiscard]] std::optional<std::uint64_t> statedPlainLength(const ContainerHeader& header);

// The size that the container at path has when it is whole: its header (read by
// readContainerHeader) with the whole name, its password check under password, and the plain
// length its header states. Nothing when that cannot be known: the header states no length, or
// the password does not open the container (another password, or the body ends inside the
// check). Quiet: no box, whatever the file holds.
[[nodiscard]] std::optional<std::uint64_t> wholeContainerSize(const std::string& path,
                                                              const ContainerHeader& header,
                                                              const char* password);

// plainLength for a file of this many bytes. The field is 32 bits and no reader uses it: below
// 2^32 it holds the length itself, from 2^32 bytes on it saturates at 0xFFFFFFFF. Readers read
// the body to the end of the file, so larger files still decrypt whole.
[[nodiscard]] std::uint32_t plainLengthField(std::uint64_t length);

// Progress and cancel for the engine calls of the calling thread that go through a whole body
// (encryptFile, encryptFileAs, decryptFile, reencryptFile; checkPassword reads one piece and reports nothing).
// Called on that thread with the bytes of the body done and the total expected (0 when it
// cannot be measured): once when the body work starts, then after every 256,000 bytes or so,
// the last time with the whole body. Returning false cancels: the call stops reading, ciphering
// and writing, and ends with 0 and no box, the destination left behind as after a write error
// for the caller to remove. The container tool shows a progress line with it.
using EngineProgress = std::function<bool(std::uint64_t done, std::uint64_t total)>;
// Installs the calling thread's hook; an empty function removes it.
void setEngineProgress(EngineProgress progress);

// Installs a hook for its lifetime and puts back the one before.
class EngineProgressScope {
  public:
    explicit EngineProgressScope(EngineProgress progress);
    ~EngineProgressScope();
    EngineProgressScope(const EngineProgressScope&) = delete;
    EngineProgressScope& operator=(const EngineProgressScope&) = delete;

  private:
    EngineProgress previous_;
};

}  // namespace pellix
