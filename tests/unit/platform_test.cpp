// The platform layer: the allocator's limits and the seam a host process uses.
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/control.h"
#include "platform/platform.h"
#include "simhost/platform_control.h"

namespace korvat {
namespace {

TEST(AllocatorTest, RefusesCountsOutsideOneTo0x7FFFFFFF) {
    for (std::int64_t count : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{-0x7FFFFFFF}, std::int64_t{0x80000000},
                               std::int64_t{1} << 40}) {
        EXPECT_EQ(platform::allocateBlock(count), nullptr) << count;
    }
}

TEST(AllocatorTest, BlocksAreZeroFilled) {
    for (std::int64_t count : {1, 7, 4096, 100000}) {
        auto* block = static_cast<unsigned char*>(platform::allocateBlock(count));
        ASSERT_NE(block, nullptr);
        for (std::int64_t i = 0; i < count; ++i) ASSERT_EQ(block[i], 0) << "byte " << i << " of " << count;
        platform::freeBlock(block);
    }
    platform::freeBlock(nullptr);
}

class ControlledPlatformTest : public ::testing::Test {
protected:
    void SetUp() override {
        KorvatPlatformControl table = control.table();
        KorvatSetPlatformControl(&table);
    }
    void TearDown() override {
        KorvatSetPlatformControl(nullptr);
        EXPECT_TRUE(control.outstanding.empty());
    }
    simhost::PlatformControl control;
};

TEST_F(ControlledPlatformTest, TheNthAllocationFails) {
    control.failAt = 2;
    void* first = platform::allocateBlock(16);
    void* second = platform::allocateBlock(16);
    void* third = platform::allocateBlock(16);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_NE(third, nullptr);
    EXPECT_EQ(control.allocations, 3);
    EXPECT_EQ(control.failures, 1);
    EXPECT_EQ(control.outstanding.size(), 2u);
    platform::freeBlock(first);
    platform::freeBlock(third);
}

TEST_F(ControlledPlatformTest, RefusedCountsNeverReachTheAllocator) {
    EXPECT_EQ(platform::allocateBlock(0), nullptr);
    EXPECT_EQ(platform::allocateBlock(0x80000000LL), nullptr);
    EXPECT_EQ(control.allocations, 0);
}

TEST_F(ControlledPlatformTest, EveryAllocationCanFail) {
    control.failAll = true;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(platform::allocateBlock(8), nullptr);
    EXPECT_EQ(control.failures, 3);
}

TEST_F(ControlledPlatformTest, ClockIsTheControlsOwn) {
    control.tick = 4294967295u;
    EXPECT_EQ(platform::tickCount(), 4294967295u);
    std::uint32_t tick = 17;
    EXPECT_FALSE(platform::lastInputTick(&tick));
    EXPECT_EQ(tick, 17u);
    control.lastInput = 4000;
    EXPECT_TRUE(platform::lastInputTick(&tick));
    EXPECT_EQ(tick, 4000u);
}

TEST(PlatformControlTest, IncompleteTableIsRefused) {
    simhost::PlatformControl control;
    KorvatPlatformControl table = control.table();
    table.size = 4;
    KorvatSetPlatformControl(&table);
    control.failAll = true;
    void* block = platform::allocateBlock(8);
    EXPECT_NE(block, nullptr);
    platform::freeBlock(block);
    table = control.table();
    table.release = nullptr;
    KorvatSetPlatformControl(&table);
    block = platform::allocateBlock(8);
    EXPECT_NE(block, nullptr);
    platform::freeBlock(block);
    KorvatSetPlatformControl(nullptr);
}

}  // namespace
}  // namespace korvat
