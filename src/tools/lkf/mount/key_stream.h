// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The key stream of a mount's password, with random access.
//
// Every container under one password is enciphered with the same RC4 stream from its body's
// first byte on, so one set of places along the stream serves every container of the folder:
// checkpoints at every interval (1 MiB to begin with; the interval doubles when the table is
// full, so the table stays bounded however long the bodies are), and the places where recent
// reads ended, so that a file read front to back never runs over a byte twice. A read at any
// offset starts from the nearest place before it and runs at most one interval of key stream.
// The cipher is the cryptographic service's, the same key as the engine's; every state, the
// scratch the stream runs over, and the password sit in SecretMemory.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "src/platform/cryptoapi.h"
#include "src/tools/lkf/mount/secret_memory.h"
#include "src/platform/win_types.h"

namespace lkf {

class KeyStream {
  public:
    static constexpr std::uint64_t kFirstInterval = 1u << 20;
    static constexpr std::size_t kCheckpoints = 4096;  // 1 MiB of states, 4 GiB at 1 MiB
    static constexpr std::size_t kRecentPlaces = 64;

    // Tests choose a small table and interval, to reach the doubling.
    explicit KeyStream(std::size_t checkpoints = kCheckpoints,
                       std::uint64_t firstInterval = kFirstInterval)
        : capacity_(checkpoints), interval_(firstInterval) {}
    ~KeyStream();
    KeyStream(const KeyStream&) = delete;
    KeyStream& operator=(const KeyStream&) = delete;

    // The key of the password (its bytes in the code page; the first 16 count). False when the
    // service or the memory for it cannot be had.
    [[nodiscard]] bool open(const char* password, std::size_t length);
    // The password as the engine takes it: zero-terminated, at most 16 bytes.
    const char* password() const { return reinterpret_cast<const char*>(password_.data()); }
    std::size_t passwordLength() const { return passwordLength_; }

    // Deciphers n bytes of a body in place: those at body offset at (the password check's bytes
    // are the body's first). False when the service fails.
    [[nodiscard]] bool decipher(std::uint64_t at, unsigned char* data, std::size_t n);

    // Lays checkpoints along the stream up to body offset until, one interval at a time, until
    // stop is set: the work a first read far into a large container would otherwise do.
    void prepare(std::uint64_t until, const std::atomic<bool>& stop);
    // After a fork (the daemon's): the memory locked again. False when some of it could not be.
    bool lockAgain();
    // Whether all of the memory is locked, so that no state reaches the swap area.
    bool locked();

    // How far the checkpoints reach.
    std::uint64_t reach() const;
    // The interval between checkpoints now.
    std::uint64_t interval() const;

  private:
    struct Worker {
        win::HCRYPTKEY key = 0;
        SecretMemory scratch;  // what the stream runs over when it is only moved on
    };
    struct Place {
        std::uint64_t at = 0;
        std::uint64_t used = 0;  // for dropping the least recently used
        pellix::KeyStreamState state;
    };

    Worker* take();
    void giveBack(Worker* w);
    // The nearest known place at or before at. With wait, a read under way that will end
    // nearer is waited for first; the read of [at, end) is then counted as under way itself.
    void nearest(std::uint64_t at, pellix::KeyStreamState& state, std::uint64_t& from,
                 std::uint64_t end = 0, bool wait = false);
    void finished(std::uint64_t at, std::uint64_t end);
    // Runs w's key from pos over data (scratch when null) up to pos + n, keeping checkpoints on
    // the way.
    bool run(Worker& w, std::uint64_t& pos, unsigned char* data, std::uint64_t n);
    // Keeps w's state at pos when it is the next checkpoint.
    void offerCheckpoint(Worker& w, std::uint64_t pos);
    void remember(Worker& w, std::uint64_t pos);
    pellix::KeyStreamState* checkpoint(std::size_t k) const;

    win::HCRYPTPROV provider_ = 0;
    win::HCRYPTHASH hash_ = 0;
    SecretMemory password_;
    std::size_t passwordLength_ = 0;

    mutable std::mutex placesMutex_;
    std::size_t capacity_;
    SecretMemory checkpoints_;  // capacity_ states
    std::size_t count_ = 0;
    std::uint64_t interval_;
    SecretMemory recent_;  // kRecentPlaces Places
    std::uint64_t clock_ = 0;
    // Reads under way, [at, end) each: the kernel sends the reads of a file front to back side
    // by side, and each but the first would otherwise run the stream over what the one before
    // it is deciphering.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> underWay_;
    std::condition_variable placeKnown_;

    std::mutex workersMutex_;
    std::vector<Worker*> idle_;
    std::vector<Worker*> all_;
};

}  // namespace lkf
