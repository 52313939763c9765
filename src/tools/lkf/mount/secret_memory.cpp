// SPDX-License-Identifier: GPL-3.0-or-later
#include "src/tools/lkf/mount/secret_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <utility>

#include "src/platform/secure_zero.h"

namespace lkf {

SecretMemory::SecretMemory(std::size_t size) {
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    size = (size + page - 1) / page * page;
    if (size == 0) return;
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return;
    data_ = static_cast<unsigned char*>(p);
    size_ = size;
    // The process writes no core in any case (it is not dumpable); these pages stay out of one
    // even where that is undone. A lock does not pass to a child: memory made before a fork
    // (the daemon's) is unlocked in the child, so the mount makes its own after it.
    ::madvise(p, size, MADV_DONTDUMP);
    locked_ = ::mlock(p, size) == 0;
}

SecretMemory::~SecretMemory() { release(); }

SecretMemory::SecretMemory(SecretMemory&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      locked_(std::exchange(other.locked_, false)) {}

SecretMemory& SecretMemory::operator=(SecretMemory&& other) noexcept {
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        locked_ = std::exchange(other.locked_, false);
    }
    return *this;
}

void SecretMemory::lockAgain() {
    if (data_) locked_ = ::mlock(data_, size_) == 0;
}

void SecretMemory::wipe(std::size_t n) {
    pellix::secureZero(data_, n < size_ ? n : size_);
}

void SecretMemory::release() {
    if (!data_) return;
    pellix::secureZero(data_, size_);
    if (locked_) ::munlock(data_, size_);
    ::munmap(data_, size_);
    data_ = nullptr;
    size_ = 0;
    locked_ = false;
}

}  // namespace lkf
