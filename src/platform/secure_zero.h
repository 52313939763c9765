#pragma once
// Overwrites memory that held a secret, in a way the compiler may not leave out.

#include <cstddef>

namespace pellix {

void secureZero(void* data, std::size_t size);

}  // namespace pellix
