#include "secure_zero.h"

#include <cstring>

namespace pellix {

namespace {
// Called through a volatile pointer, memset cannot be proved dead and dropped as a store to
// memory that is about to be released.
void* (*volatile fill)(void*, int, std::size_t) = std::memset;
}  // namespace

void secureZero(void* data, std::size_t size) {
    if (size) fill(data, 0, size);
}

}  // namespace pellix
