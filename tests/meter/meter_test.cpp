/*
 * Tests the byte meter made by New: two counters, their total, and Snapshot, which returns the
 * counts and resets them to zero.
 */
#include "meter/meter.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace tarnwick::meter {
namespace {

TEST(Meter, CountsBothWaysAndSnapshotResets) {
  auto m = New();
  EXPECT_EQ(m->BytesTotal(), 0);
  m->AddUp(5);
  m->AddDown(7);
  EXPECT_EQ(m->BytesUp(), 5);
  EXPECT_EQ(m->BytesDown(), 7);
  EXPECT_EQ(m->BytesTotal(), 12);

  const auto taken = m->Snapshot();
  EXPECT_EQ(taken.up, 5);
  EXPECT_EQ(taken.down, 7);
  EXPECT_EQ(m->BytesTotal(), 0);
}

TEST(MeterConcurrent, AddsFromManyThreadsAreNeverLost) {
  auto m = New();
  constexpr int kThreads = 4;
  constexpr int kAdds = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kAdds; ++i) {
        m->AddUp(1);
        m->AddDown(2);
      }
    });
  }
  std::int64_t taken = 0;
  // Snapshots race the adders. Together with what remains at the end, they must account for every
  // byte: 4 × 20000 × (1 + 2) = 240000.
  for (int i = 0; i < 100; ++i) {
    const auto s = m->Snapshot();
    taken += s.up + s.down;
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(taken + m->BytesTotal(), std::int64_t{kThreads} * kAdds * 3);
}

}  // namespace
}  // namespace tarnwick::meter
