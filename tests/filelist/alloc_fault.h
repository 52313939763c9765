#pragma once
// Lets a test make the heap refuse a wipe's working block once. The test binary replaces the
// array forms of operator new and delete (all of them, on malloc and free, so they stay paired).

namespace pellix::test {

// The next non-throwing array allocation of the working block's size returns null (on), or
// no longer (off).
void refuseNextWipeBlock(bool on = true);
// True while a refusal is armed and has not been used.
bool wipeBlockRefusalPending();

}  // namespace pellix::test
