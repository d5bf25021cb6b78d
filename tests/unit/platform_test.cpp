// The platform layer: the allocator's limits and the seam a host process uses.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <utility>
#include <vector>

#include "platform/control.h"
#include "platform/platform.h"
#include "simhost/platform_control.h"
#if !defined(_WIN32)
#include "tests/support/session.h"
#endif

namespace korvat {
namespace {

// Exercises the platform functions for memory and clock, both over the system and with a
// KorvatPlatformControl table installed by KorvatSetPlatformControl. While a complete table is
// installed, calls are answered by its functions; setting null brings the system's own back. The
// installed table is state shared between tests, so whoever sets one must clear it: the fixture
// does this in TearDown, the plain tests at their end.
TEST(AllocatorTest, RefusesCountsOutsideOneTo0x7FFFFFFF) {
    // The count has to be judged at its full 64 bits: 1 << 40 has only zeros in its low 32 bits,
    // and 0x80000000 is one above the limit.
    for (std::int64_t count : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{-0x7FFFFFFF}, std::int64_t{0x80000000},
                               std::int64_t{1} << 40}) {
        EXPECT_EQ(platform::allocateBlock(count), nullptr) << count;
    }
}

TEST(AllocatorTest, BlocksAreZeroFilled) {
    for (std::int64_t count : {1, 7, 4096, 100000}) {
        auto* block = static_cast<unsigned char*>(platform::allocateBlock(count));
        ASSERT_NE(block, nullptr);
        // ASSERT stops at the first byte that is not zero, where EXPECT could report up to 100000
        // failures.
        for (std::int64_t i = 0; i < count; ++i) ASSERT_EQ(block[i], 0) << "byte " << i << " of " << count;
        platform::freeBlock(block);
    }
    platform::freeBlock(nullptr);
}

// Gives each test its own control object, whose fields choose the failures and clock readings and
// count the requests. A test body must free every block it obtains, because TearDown expects none
// outstanding.
class ControlledPlatformTest : public ::testing::Test {
protected:
    void SetUp() override {
        KorvatPlatformControl table = control.table();
        KorvatSetPlatformControl(&table);
    }
    void TearDown() override {
        // The table is withdrawn while the control object still exists, since members are
        // destroyed only after TearDown.
        KorvatSetPlatformControl(nullptr);
        EXPECT_TRUE(control.outstanding.empty());
    }
    simhost::PlatformControl control;
};

TEST_F(ControlledPlatformTest, TheNthAllocationFails) {
    // The count starts at one and the failure happens once: the second request fails and the third
    // succeeds again.
    control.failAt = 2;
    void* first = platform::allocateBlock(16);
    void* second = platform::allocateBlock(16);
    void* third = platform::allocateBlock(16);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_NE(third, nullptr);
    // A failed request is counted as well, so three requests give one failure and two blocks
    // outstanding.
    EXPECT_EQ(control.allocations, 3);
    EXPECT_EQ(control.failures, 1);
    EXPECT_EQ(control.outstanding.size(), 2u);
    platform::freeBlock(first);
    platform::freeBlock(third);
}

TEST_F(ControlledPlatformTest, RefusedCountsNeverReachTheAllocator) {
    EXPECT_EQ(platform::allocateBlock(0), nullptr);
    EXPECT_EQ(platform::allocateBlock(0x80000000LL), nullptr);
    // The count of zero shows that the refusal comes from allocateBlock itself and not from the
    // table's allocator.
    EXPECT_EQ(control.allocations, 0);
}

TEST_F(ControlledPlatformTest, EveryAllocationCanFail) {
    control.failAll = true;
    // Each failed request returns null and leaves nothing outstanding, so there is nothing to free
    // here.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(platform::allocateBlock(8), nullptr);
    EXPECT_EQ(control.failures, 3);
}

TEST_F(ControlledPlatformTest, ClockIsTheControlsOwn) {
    // The largest 32-bit value must come through unsigned and unchanged.
    control.tick = 4294967295u;
    EXPECT_EQ(platform::tickCount(), 4294967295u);
    // 17 is a marker: until the control has a last input, the call returns false and must leave
    // the caller's variable alone.
    std::uint32_t tick = 17;
    EXPECT_FALSE(platform::lastInputTick(&tick));
    EXPECT_EQ(tick, 17u);
    control.lastInput = 4000;
    EXPECT_TRUE(platform::lastInputTick(&tick));
    EXPECT_EQ(tick, 4000u);
}

// The size check at its seam: a recording allocator sees what passes, and
// hands back a marker that is never written, so no 2 GiB block is made.
struct RecordingAllocator {
    std::vector<std::uint32_t> requests;
    static void* allocate(void* context, std::uint32_t bytes) {
        // The table's context pointer is how this static function reaches the recorder that
        // belongs to the test.
        static_cast<RecordingAllocator*>(context)->requests.push_back(bytes);
        // One byte stands for blocks of up to 0x7FFFFFFF bytes, so allocateBlock must not touch
        // the memory it is handed.
        static unsigned char marker;
        return &marker;
    }
    // Nothing is released, since every block is the same static marker; the test therefore never
    // frees what it gets.
    static void release(void*, void*) {}
    static std::uint32_t tick(void*) { return 0; }
    static int lastInput(void*, std::uint32_t*) { return 0; }
};

TEST(AllocatorTest, SizeCheckPassesOneTo0x7FFFFFFFAndRefusesTheRestBeforeTheSystem) {
    struct Case {
        std::int64_t count;
        bool passes;
    };
    const Case cases[] = {
        {1, true},
        {0x7FFFFFFE, true},
        {0x7FFFFFFF, true},
        {0x80000000LL, false},
        {0xFFFFFFFFLL, false},
        {0x100000001LL, false},  // would pass as 1 if it were narrowed first
        {0, false},
        {-1, false},
        {INT64_MIN, false},
    };
    RecordingAllocator recorder;
    const KorvatPlatformControl table = {sizeof(KorvatPlatformControl), &recorder,
                                         &RecordingAllocator::allocate, &RecordingAllocator::release,
                                         &RecordingAllocator::tick,     &RecordingAllocator::lastInput};
    KorvatSetPlatformControl(&table);
    for (const Case& c : cases) {
        recorder.requests.clear();
        void* block = platform::allocateBlock(c.count);
        EXPECT_EQ(block != nullptr, c.passes) << c.count;
        if (c.passes)
            EXPECT_EQ(recorder.requests, std::vector<std::uint32_t>{static_cast<std::uint32_t>(c.count)}) << c.count;
        else
            EXPECT_TRUE(recorder.requests.empty()) << c.count;
    }
    KorvatSetPlatformControl(nullptr);
}

#if !defined(_WIN32)
// The Linux clock counts milliseconds: a sleep of about 50 ms moves it by
// tens to hundreds of ticks, not by seconds or microseconds (50000). A busy
// machine may wake the sleeper late: by a call budget of this run more under
// qemu or valgrind.
TEST(ClockTest, TicksAreMilliseconds) {
    const std::uint32_t before = platform::tickCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::uint32_t elapsed = platform::tickCount() - before;
    EXPECT_GE(elapsed, 40u);
    EXPECT_LE(elapsed, 500u + (testing::nativeBudget() ? 0u : static_cast<std::uint32_t>(testing::callBudgetMs())));
}
#endif

// A table that would fail every allocation: while it is refused, the
// system's allocator answers.
TEST(PlatformControlTest, IncompleteTableIsRefused) {
    simhost::PlatformControl control;
    control.failAll = true;
    // Each entry damages one field and leaves the others whole, so a refusal can be traced to that
    // field alone.
    const std::pair<const char*, void (*)(KorvatPlatformControl&)> spoilt[] = {
        {"size", [](KorvatPlatformControl& t) { t.size = 4; }},
        {"allocate", [](KorvatPlatformControl& t) { t.allocate = nullptr; }},
        {"release", [](KorvatPlatformControl& t) { t.release = nullptr; }},
        {"tickCount", [](KorvatPlatformControl& t) { t.tickCount = nullptr; }},
        {"lastInputTick", [](KorvatPlatformControl& t) { t.lastInputTick = nullptr; }},
    };
    for (auto [field, spoil] : spoilt) {
        SCOPED_TRACE(field);
        // A fresh table for each pass keeps the damage of one case out of the next.
        KorvatPlatformControl table = control.table();
        spoil(table);
        KorvatSetPlatformControl(&table);
        void* block = platform::allocateBlock(8);
        EXPECT_NE(block, nullptr);
        platform::freeBlock(block);
        // Cleared even after a refusal, so that a table taken by mistake cannot affect the cases
        // that follow.
        KorvatSetPlatformControl(nullptr);
    }
    // The whole table is taken (the yardstick of the cases above).
    KorvatPlatformControl table = control.table();
    KorvatSetPlatformControl(&table);
    EXPECT_EQ(platform::allocateBlock(8), nullptr);
    KorvatSetPlatformControl(nullptr);
}

}  // namespace
}  // namespace korvat
