// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/allocfault/alloc_fault.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
// 0: no refusal armed.
std::atomic<std::size_t> refused{0};

void* allocate(std::size_t n) { return std::malloc(n ? n : 1); }
}  // namespace

namespace pellix::test {
void refuseNextArrayAllocation(std::size_t size) { refused = size; }
void stopRefusing() { refused = 0; }
bool refusalPending() { return refused != 0; }
}  // namespace pellix::test

void* operator new[](std::size_t n) {
    if (void* p = allocate(n)) return p;
    throw std::bad_alloc();
}

void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    std::size_t armed = n;
    if (n != 0 && refused.compare_exchange_strong(armed, 0)) return nullptr;
    return allocate(n);
}

void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
