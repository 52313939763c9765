// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Lets a test make the heap refuse one block of a given size, to show what the program does when
// memory runs out. A test binary that links this replaces the array forms of operator new and
// delete (all of them, on malloc and free, so they stay paired).

#include <cstddef>

namespace pellix::test {

// The next non-throwing array allocation of exactly size bytes returns null.
void refuseNextArrayAllocation(std::size_t size);
// Takes back a refusal that was not used.
void stopRefusing();
// True while a refusal is armed and has not been used.
bool refusalPending();

}  // namespace pellix::test
