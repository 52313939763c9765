#pragma once
// Lets a test make the heap refuse the engine's piece buffer once. The test binary replaces the
// array forms of operator new and delete (all of them, on malloc and free, so they stay paired).

namespace pellix::test {

// The next non-throwing array allocation of the piece buffer's size returns null.
void refuseNextPieceBuffer();
// True while a refusal is armed and has not been used.
bool pieceBufferRefusalPending();

}  // namespace pellix::test
