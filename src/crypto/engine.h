#pragma once
// The encrypted container (.lkf) and the engine that writes and reads it.
//
// Layout, all numbers unsigned 32-bit little-endian: magic CE FA AF EC, format version "0100",
// plainLength, nameLength N, N bytes of the plain file's name, then the RC4 body: one byte L,
// the L password bytes, the file's bytes. The body is one key stream, written in pieces of 1000
// bytes.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace pellix {

inline constexpr std::uint8_t kContainerMagic[4] = {0xCE, 0xFA, 0xAF, 0xEC};
inline constexpr std::size_t kHeaderFixedSize = 16;
inline constexpr std::size_t kPieceSize = 1000;
inline constexpr std::size_t kMaxPasswordBytes = 16;

// True when the file's first four bytes are the magic. Never changes anything.
[[nodiscard]] bool isEncryptedFile(const std::string& path);

// 1 when the whole container was written, 0 on any failure. The stored name is what follows the
// source path's last backslash.
[[nodiscard]] std::uint8_t encryptFile(const std::string& source, const std::string& destination,
                                       const char* password);
// The same with the stored name given by the caller (the container tool stores the last
// component of a path of this machine).
[[nodiscard]] std::uint8_t encryptFileAs(const std::string& source, const std::string& destination,
                                         const char* password, const std::string& storedName);

// 1 when the password matched and the whole plain content was written, 0 on any failure.
[[nodiscard]] std::uint8_t decryptFile(const std::string& source, const std::string& destination,
                                       const char* password);

// Runs the header reading and the password check of decryptFile, with its messages, without
// opening any destination and reading no more than the header and the first piece of the body.
[[nodiscard]] std::uint8_t checkPassword(const std::string& container, const char* password);

struct ContainerHeader {
    char formatVersion[4] = {};
    std::uint32_t plainLength = 0;
    std::uint32_t nameLength = 0;
    std::string name;             // empty when nameLength was over the limit given
    bool nameComplete = false;    // all nameLength bytes were present and read
    std::uint64_t bodyOffset = 0; // 16 + nameLength
    std::uint64_t fileSize = 0;
};

enum class HeaderStatus { Ok, CannotOpen, NotContainer, Truncated, NameTooLong };

// Reads the clear header. Names longer than maxName bytes are not read (NameTooLong).
[[nodiscard]] HeaderStatus readContainerHeader(const std::string& path, ContainerHeader& out,
                                               std::size_t maxName = 511);

// plainLength for a file of this many bytes: the length itself below 2^32, 0xFFFFFFFF from 2^32
// on (the field is 32 bits and no reader uses it).
[[nodiscard]] std::uint32_t plainLengthField(std::uint64_t length);

// Called now and then with the bytes of the body processed so far and the total expected
// (0 when unknown); the container tool shows a progress line with it. Empty by default.
using EngineProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;
void setEngineProgress(EngineProgress progress);

}  // namespace pellix
