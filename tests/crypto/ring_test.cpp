// SPDX-License-Identifier: GPL-3.0-or-later
// The ring of buffers on its own: the order the buffers go round in, and that a failure at any
// step of any buffer stops the other threads before anything more happens; with its threads and
// on the calling thread alone (OnThisThread) alike.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "src/crypto/buffer_ring.h"

namespace pellix::test {
namespace {

enum class Step { Fill, Work, Drain };

// A run over `buffers` buffers of data that fails at one step of buffer `failAt` (or never).
// Each buffer is stamped with its number by the fill and checked by the work and the drain.
struct Script {
    std::size_t buffers = 0;
    Step failStep = Step::Fill;
    std::size_t failAt = SIZE_MAX;

    std::atomic<std::size_t> fills{0};
    std::vector<std::size_t> worked;   // calling thread only
    std::vector<std::size_t> drained;  // writer thread only, read after run
    std::thread::id caller = std::this_thread::get_id();
    bool alone = false;  // every step on the calling thread

    bool fill(RingBuffer& b) {
        if (alone) {
            EXPECT_EQ(std::this_thread::get_id(), caller);
        }
        const std::size_t n = fills++;
        if (failStep == Step::Fill && n == failAt) return false;
        b.data[0] = static_cast<unsigned char>(n);
        b.length = BufferRing::kBufferSize;
        b.last = n + 1 == buffers;
        return true;
    }
    bool work(RingBuffer& b) {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        const std::size_t n = worked.size();
        EXPECT_EQ(b.data[0], static_cast<unsigned char>(n));
        worked.push_back(n);
        return !(failStep == Step::Work && n == failAt);
    }
    bool drain(const RingBuffer& b) {
        if (alone) {
            EXPECT_EQ(std::this_thread::get_id(), caller);
        }
        const std::size_t n = drained.size();
        EXPECT_EQ(b.data[0], static_cast<unsigned char>(n));
        drained.push_back(n);
        return !(failStep == Step::Drain && n == failAt);
    }
    bool run(BufferRing& ring) {
        return ring.run([this](RingBuffer& b) { return fill(b); },
                        [this](RingBuffer& b) { return work(b); },
                        [this](const RingBuffer& b) { return drain(b); });
    }
};

std::vector<std::size_t> upTo(std::size_t n) {
    std::vector<std::size_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = i;
    return v;
}

// Both ways a ring runs: with its reader and writer threads, and on the calling thread alone.
class BufferRingRuns : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        if (GetParam()) here_.emplace();
    }
    std::optional<BufferRing::OnThisThread> here_;
};

INSTANTIATE_TEST_SUITE_P(BothWays, BufferRingRuns, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "OnThisThread" : "Threads"; });

TEST_P(BufferRingRuns, EveryBufferGoesThroughEachStepOnceInOrder) {
    for (std::size_t buffers : {std::size_t{1}, std::size_t{2}, 3 * BufferRing::kBuffers + 1}) {
        SCOPED_TRACE(buffers);
        auto ring = BufferRing::make();
        ASSERT_NE(ring, nullptr);
        Script s;
        s.alone = GetParam();
        s.buffers = buffers;
        EXPECT_TRUE(s.run(*ring));
        EXPECT_EQ(s.fills.load(), buffers);
        EXPECT_EQ(s.worked, upTo(buffers));
        EXPECT_EQ(s.drained, upTo(buffers));
    }
}

TEST_P(BufferRingRuns, AFailureAnywhereStopsEveryStepAfterIt) {
    const std::size_t buffers = 3 * BufferRing::kBuffers;
    for (Step step : {Step::Fill, Step::Work, Step::Drain}) {
        for (std::size_t at : {std::size_t{0}, std::size_t{1}, BufferRing::kBuffers + 1}) {
            SCOPED_TRACE("step " + std::to_string(static_cast<int>(step)) + " of buffer " +
                         std::to_string(at));
            auto ring = BufferRing::make();
            ASSERT_NE(ring, nullptr);
            Script s;
            s.alone = GetParam();
            s.buffers = buffers;
            s.failStep = step;
            s.failAt = at;
            EXPECT_FALSE(s.run(*ring));
            // Nothing is worked on or written at or after a buffer that failed an earlier step,
            // and the steps before it went no further than the ring's room allows.
            const std::size_t worked = s.worked.size(), drained = s.drained.size();
            switch (step) {
                case Step::Fill:
                    EXPECT_LE(worked, at);
                    EXPECT_LE(drained, at);
                    EXPECT_EQ(s.fills.load(), at + 1);
                    break;
                case Step::Work:
                    EXPECT_EQ(worked, at + 1);
                    EXPECT_LE(drained, at);
                    EXPECT_LE(s.fills.load(), at + BufferRing::kBuffers + 1);
                    break;
                case Step::Drain:
                    EXPECT_EQ(drained, at + 1);
                    EXPECT_LE(worked, at + BufferRing::kBuffers + 1);
                    EXPECT_LE(s.fills.load(), at + BufferRing::kBuffers + 1);
                    break;
            }
            EXPECT_EQ(s.drained, upTo(drained));
        }
    }
}

TEST_P(BufferRingRuns, AnExceptionFromTheWorkEndsTheThreadsAndComesThrough) {
    auto ring = BufferRing::make();
    ASSERT_NE(ring, nullptr);
    std::size_t n = 0;
    auto fill = [](RingBuffer& b) {
        b.length = BufferRing::kBufferSize;
        return true;  // never ends: only the exception stops the run
    };
    auto work = [&n](RingBuffer&) {
        if (++n == 3) throw std::runtime_error("from the progress report");
        return true;
    };
    auto drain = [](const RingBuffer&) { return true; };
    EXPECT_THROW(ring->run(fill, work, drain), std::runtime_error);
    // The ring can go round again.
    Script s;
    s.alone = GetParam();
    s.buffers = 2;
    EXPECT_TRUE(s.run(*ring));
}

// The memory a thread keeps from one ring for the next held plain text: the next ring gets it
// wiped, every buffer the first one used.
TEST(BufferRing, TheMemoryKeptForTheNextRingComesWiped) {
    BufferRing::OnThisThread here;
    auto first = BufferRing::make();
    ASSERT_NE(first, nullptr);
    std::size_t fills = 0;
    auto fill = [&fills](RingBuffer& b) {
        std::memset(b.data + b.length, 0xA5, BufferRing::kBufferSize - b.length);
        b.length = BufferRing::kBufferSize;
        b.last = ++fills == 3;
        return true;
    };
    auto pass = [](const RingBuffer&) { return true; };
    ASSERT_TRUE(first->run(fill, [](RingBuffer&) { return true; }, pass));
    const unsigned char* memory = first->first().data;
    first.reset();
    auto next = BufferRing::make();
    ASSERT_NE(next, nullptr);
    ASSERT_EQ(next->first().data, memory);  // the same memory came back
    for (std::size_t i = 0; i < BufferRing::kBufferSize; ++i)
        ASSERT_EQ(next->first().data[i], 0) << "byte " << i;
}

}  // namespace
}  // namespace pellix::test
