// SPDX-License-Identifier: GPL-3.0-or-later
#include "src/crypto/buffer_ring.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "src/platform/secure_zero.h"

namespace pellix {

namespace {

// What the three threads share while a run goes on. Buffer n of the run is buffers[n % kBuffers];
// the counts only grow, and a buffer passes from the reader to the worker to the writer as they
// go past it, so each buffer is touched by one thread at a time.
struct Shared {
    std::mutex m;
    // One for each thread, so that a hand-on wakes only the thread that waits for it: each
    // buffer is handed on three times, and the calling thread, the one with the most to do,
    // should not pay for waking a thread that goes back to sleep.
    std::condition_variable toReader, toWorker, toWriter;
    std::size_t filled = 0;   // buffers the reader has handed on
    std::size_t worked = 0;   // buffers the worker has handed on
    std::size_t drained = 0;  // buffers the writer has given back
    bool stop = false;        // a step failed or was cancelled: start nothing more
    bool done = false;        // the last buffer was drained

    // Waits on its own condition until ready() or a stop; false on a stop.
    template <class Ready>
    bool waitFor(std::condition_variable& mine, std::unique_lock<std::mutex>& lock, Ready ready) {
        mine.wait(lock, [&] { return stop || ready(); });
        return !stop;
    }
    void halt() {
        std::lock_guard lock(m);
        stop = true;
        toReader.notify_one();
        toWorker.notify_one();
        toWriter.notify_one();
    }
};

// The calling thread's OnThisThread: whether it is alive, and the memory of the ring that went
// last, wiped, for the next ring to take.
struct ThisThread {
    bool alone = false;
    unsigned char* spare = nullptr;
};
thread_local ThisThread thisThread;

}  // namespace

BufferRing::OnThisThread::OnThisThread() {
    thisThread.alone = true;
}

BufferRing::OnThisThread::~OnThisThread() {
    thisThread.alone = false;
    delete[] std::exchange(thisThread.spare, nullptr);
}

std::unique_ptr<BufferRing> BufferRing::make() {
    unsigned char* memory = std::exchange(thisThread.spare, nullptr);
    if (!memory) memory = new (std::nothrow) unsigned char[kBytes];
    if (!memory) return nullptr;
    return std::unique_ptr<BufferRing>(new BufferRing(memory));
}

BufferRing::BufferRing(unsigned char* memory) : memory_(memory) {
    for (std::size_t i = 0; i < kBuffers; ++i) buffers_[i].data = memory_ + i * kBufferSize;
}

BufferRing::~BufferRing() {
    // Only what was ever used: the pages beyond it were never touched and hold nothing.
    for (std::size_t i = 0; i < kBuffers; ++i)
        secureZero(buffers_[i].data, std::min(kBufferSize, std::max(used_[i], buffers_[i].length)));
    if (thisThread.alone && !thisThread.spare)
        thisThread.spare = memory_;
    else
        delete[] memory_;
}

void BufferRing::reset(RingBuffer& b) {
    b.length = b.workFrom = b.writeFrom = 0;
    b.last = false;
}

bool BufferRing::run(const Fill& fill, const Work& work, const Drain& drain) {
    for (std::size_t i = 1; i < kBuffers; ++i) reset(buffers_[i]);
    RingBuffer& head = buffers_[0];
    const bool filled = fill(head);
    used_[0] = std::max(used_[0], head.length);
    if (!filled) return false;
    if (head.last) return work(head) && drain(head);
    if (thisThread.alone) return runHere(fill, work, drain);

    Shared s;
    s.filled = 1;
    auto reader = [&] {
        for (std::size_t n = 1;; ++n) {
            std::unique_lock lock(s.m);
            // A buffer is free again once the writer has given it back.
            if (!s.waitFor(s.toReader, lock, [&] { return n < s.drained + kBuffers; })) return;
            lock.unlock();
            RingBuffer& b = buffers_[n % kBuffers];
            reset(b);
            const bool ok = fill(b);
            used_[n % kBuffers] = std::max(used_[n % kBuffers], b.length);
            if (!ok) return s.halt();
            lock.lock();
            s.filled = n + 1;
            s.toWorker.notify_one();
            if (b.last) return;
        }
    };
    auto writer = [&] {
        for (std::size_t n = 0;; ++n) {
            std::unique_lock lock(s.m);
            if (!s.waitFor(s.toWriter, lock, [&] { return n < s.worked; })) return;
            lock.unlock();
            const RingBuffer& b = buffers_[n % kBuffers];
            if (!drain(b)) return s.halt();
            lock.lock();
            s.drained = n + 1;
            s.done = b.last;
            if (s.done)
                s.toWorker.notify_one();
            else
                s.toReader.notify_one();
            if (b.last) return;
        }
    };

    std::thread readerThread, writerThread;
    try {
        readerThread = std::thread(reader);
        writerThread = std::thread(writer);
    } catch (const std::system_error&) {
        s.halt();
        if (readerThread.joinable()) readerThread.join();
        return false;
    }

    auto worker = [&] {
        for (std::size_t n = 0;; ++n) {
            std::unique_lock lock(s.m);
            if (!s.waitFor(s.toWorker, lock, [&] { return n < s.filled; })) return false;
            lock.unlock();
            RingBuffer& b = buffers_[n % kBuffers];
            if (!work(b)) {
                s.halt();
                return false;
            }
            lock.lock();
            s.worked = n + 1;
            s.toWriter.notify_one();
            if (b.last) return s.waitFor(s.toWorker, lock, [&] { return s.done; });
        }
    };
    bool ok = false;
    try {
        ok = worker();
    } catch (...) {
        // A progress report may throw; the threads must not outlive the run.
        s.halt();
        readerThread.join();
        writerThread.join();
        throw;
    }
    readerThread.join();
    writerThread.join();
    return ok;
}

// One buffer goes round alone, the first, which already holds the start of the data: it stays
// in the processor's cache, and the pages of the others are never touched.
bool BufferRing::runHere(const Fill& fill, const Work& work, const Drain& drain) {
    RingBuffer& b = buffers_[0];
    for (;;) {
        if (!work(b) || !drain(b)) return false;
        if (b.last) return true;
        reset(b);
        const bool ok = fill(b);
        used_[0] = std::max(used_[0], b.length);
        if (!ok) return false;
    }
}

}  // namespace pellix
