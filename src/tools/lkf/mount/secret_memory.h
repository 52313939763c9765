// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Memory for plain content, key streams and passwords while lkf serves a mount: pages of their
// own, left out of core dumps, kept from the swap area when the system allows it, and zeroed
// before they are given back.

#include <cstddef>

namespace lkf {

class SecretMemory {
  public:
    SecretMemory() = default;
    // Rounded up to whole pages; a failure leaves it empty (data() null).
    explicit SecretMemory(std::size_t size);
    ~SecretMemory();
    SecretMemory(SecretMemory&& other) noexcept;
    SecretMemory& operator=(SecretMemory&& other) noexcept;
    SecretMemory(const SecretMemory&) = delete;
    SecretMemory& operator=(const SecretMemory&) = delete;

    unsigned char* data() const { return data_; }
    std::size_t size() const { return size_; }
    // Whether the pages are locked in memory (mlock), so that none of them reaches the swap
    // area; a user's limit on locked memory (ulimit -l) may refuse it.
    bool locked() const { return locked_; }

    // Locks the pages again in a child made by fork, which does not inherit the lock.
    void lockAgain();

    // Zeroes the first n bytes, which held something secret.
    void wipe(std::size_t n);

  private:
    void release();

    unsigned char* data_ = nullptr;
    std::size_t size_ = 0;
    bool locked_ = false;
};

}  // namespace lkf
