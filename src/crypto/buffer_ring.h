// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A bounded ring of buffers between a reader thread, the calling thread and a writer thread: the
// reader fills a buffer, the caller works on it in place, the writer empties it, and the buffer
// goes round again. Reading, the work and writing overlap, and memory stays the same whatever
// the amount of data. The work runs on the calling thread, so whatever it calls (a progress
// report, a cancel check) runs there too.
//
// The memory is wiped when the ring goes: it holds plain text and the password check.

#include <cstddef>
#include <functional>
#include <memory>

namespace pellix {

struct RingBuffer {
    unsigned char* data = nullptr;
    std::size_t length = 0;     // bytes held, from data[0]
    std::size_t workFrom = 0;   // the work starts here; what comes before was done already
    std::size_t writeFrom = 0;  // the writer starts here; what comes before is not written
    bool last = false;          // the data ends in this buffer
};

class BufferRing {
  public:
    static constexpr std::size_t kBuffers = 4;
    static constexpr std::size_t kBufferSize = 256 * 1000;  // whole pieces of the cipher
    static constexpr std::size_t kBytes = kBuffers * kBufferSize;

    // Null when the heap refuses the memory (one block of kBytes).
    static std::unique_ptr<BufferRing> make();
    ~BufferRing();
    BufferRing(const BufferRing&) = delete;
    BufferRing& operator=(const BufferRing&) = delete;

    // The buffer the run starts with, for the caller to put data in before run().
    RingBuffer& first() { return buffers_[0]; }

    // Adds data to the buffer from its length on, up to kBufferSize, and sets last when the data
    // ends there. False on a read error.
    using Fill = std::function<bool(RingBuffer&)>;
    // Works on [workFrom, length) in place. False stops the run: a failure or a cancel.
    using Work = std::function<bool(RingBuffer&)>;
    // Writes [writeFrom, length). False on a write error.
    using Drain = std::function<bool(const RingBuffer&)>;

    // Fills the first buffer on the calling thread. When the data ends there, works on it and
    // drains it on the calling thread too; otherwise a reader and a writer thread take over
    // filling and draining the buffers in turn, while the caller works on each. True once every
    // buffer up to the last was filled, worked on and drained. On the first false of any step,
    // nothing more is started anywhere: the other threads finish the call they are in and end.
    // Either way both threads have ended when run returns. Buffers after the first start empty.
    bool run(const Fill& fill, const Work& work, const Drain& drain);

    // While it lives, the rings of the calling thread start no threads: run() fills, works on
    // and drains one buffer after the other on the calling thread, in the same pieces and with
    // the same calls as with its threads, so that the bytes written come out the same. And the
    // thread's rings keep their memory for the next ring, wiped all the same when each goes. For
    // a thread that is one of many working side by side on files of their own, which keep the
    // cores busy already: a reader and a writer thread for each file would only add their start
    // and the hand-on of every buffer between three threads. Not nested.
    class OnThisThread {
      public:
        OnThisThread();
        ~OnThisThread();
        OnThisThread(const OnThisThread&) = delete;
        OnThisThread& operator=(const OnThisThread&) = delete;
    };

  private:
    explicit BufferRing(unsigned char* memory);
    void reset(RingBuffer& b);
    bool runHere(const Fill& fill, const Work& work, const Drain& drain);

    unsigned char* memory_;
    RingBuffer buffers_[kBuffers];
    std::size_t used_[kBuffers] = {};  // the most each buffer ever held, for the wipe
};

}  // namespace pellix
