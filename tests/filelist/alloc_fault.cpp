#include "alloc_fault.h"

#include <atomic>
#include <cstdlib>
#include <new>

#include "wipe.h"

namespace {
std::atomic<bool> refuse{false};

void* allocate(std::size_t n) {
    return std::malloc(n ? n : 1);
}
}  // namespace

namespace pellix::test {
void refuseNextWipeBlock(bool on) {
    refuse = on;
}
bool wipeBlockRefusalPending() {
    return refuse;
}
}  // namespace pellix::test

void* operator new[](std::size_t n) {
    if (void* p = allocate(n)) return p;
    throw std::bad_alloc();
}

void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    if (n == pellix::kWipeBlockSize && refuse.exchange(false)) return nullptr;
    return allocate(n);
}

void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
