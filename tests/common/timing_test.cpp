/*
 * Checks the two elapsed-time helpers over wrapping 32-bit millisecond stamps: both give now minus
 * since modulo 2^32, but the shared-stamp one reads any gap of 2^31 or more as a newer stamp and
 * gives 0.
 */
#include "common/timing.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace orv {
namespace {

TEST(MonotonicElapsed, OwnStampsReadEveryGapSharedStampsReadANewerStampAsNone) {
  constexpr std::uint32_t kThirtyDaysMs = 30u * 86400u * 1000u;
  struct Case {
    const char* what;
    std::uint32_t now, since;
    std::int64_t own, shared;
  };
  // Across the wrap, 100 - 0xFFFFFF00 is 256 + 100 = 356; thirty days is 2592000000 ms, which
  // passes 2^31.
  const Case cases[] = {
      {"equal", 5000, 5000, 0, 0},
      {"a tick", 15000, 5000, 10000, 10000},
      {"across the 32-bit wrap", 100, 0xFFFFFF00u, 356, 356},
      {"the stamp one newer than now", 1000, 1001, 0xFFFFFFFFll, 0},
      {"just under 2^31", 0x7FFFFFFFu, 0, 0x7FFFFFFFll, 0x7FFFFFFFll},
      {"2^31", 0x80000000u, 0, 0x80000000ll, 0},
      {"thirty days", kThirtyDaysMs, 0, kThirtyDaysMs, 0},
      {"thirty days across the wrap", 0xF0000000u + kThirtyDaysMs, 0xF0000000u, kThirtyDaysMs, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(OwnStampElapsedMs(c.now, c.since), c.own);
    EXPECT_EQ(SharedStampElapsedMs(c.now, c.since), c.shared);
  }
}

}  // namespace
}  // namespace orv
