// The simulator's way back to the host, on a virtual clock: when each echo
// becomes readable, in which order, and what a full queue loses.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "echo_queue.h"

namespace owsim {
namespace {

using Bytes = std::vector<std::uint8_t>;

// What the host has read by each time, the queue taken at those times.
std::vector<Bytes> ReadAt(EchoQueue& queue, const std::vector<std::uint64_t>& timesUs) {
  std::vector<Bytes> seen;
  for (std::uint64_t t : timesUs) {
    Bytes got;
    queue.Take(t, &got);
    seen.push_back(got);
  }
  return seen;
}

// Takes the queue at every time it names until it is empty, and returns when
// each echo came out. The echoes were pushed as 0, 1, 2, ...: they must come
// out in that order.
std::vector<std::uint64_t> DeliveryTimesUs(EchoQueue& queue) {
  std::vector<std::uint64_t> times;
  std::uint8_t next = 0;
  for (int turn = 0; turn < 1000; ++turn) {  // a queue that never empties fails below
    const auto dueUs = queue.NextDueUs();
    if (!dueUs) return times;
    Bytes got;
    queue.Take(*dueUs, &got);
    for (std::uint8_t b : got) {
      EXPECT_EQ(b, next++) << "in order";
      times.push_back(*dueUs);
    }
  }
  ADD_FAILURE() << "the queue never emptied";
  return times;
}

TEST(EchoQueue, EchoesComeBackAfterTheLatencyInOrder) {
  struct Case {
    const char* name;
    unsigned latencyMs;
    std::uint64_t frameUs;  // wire time per byte, 0 without
    std::vector<std::uint64_t> sentUs;
    std::vector<std::uint64_t> dueUs;
  };
  const Case cases[] = {
      {"at once", 0, 0, {10, 20, 30}, {10, 20, 30}},
      {"16 ms late", 16, 0, {0, 100, 200}, {16000, 16100, 16200}},
      {"wire time: one frame after the other", 0, 87, {0, 0, 0}, {87, 174, 261}},
      {"wire time after the latency", 2, 1042, {0, 10}, {2000, 3042}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EchoQueue queue;
    queue.SetLatencyMs(c.latencyMs);
    for (std::size_t i = 0; i < c.sentUs.size(); ++i) {
      ASSERT_TRUE(queue.Push(static_cast<std::uint8_t>(i + 1), c.sentUs[i], c.frameUs));
    }
    for (std::size_t i = 0; i < c.dueUs.size(); ++i) {
      EXPECT_EQ(queue.NextDueUs(), c.dueUs[i]);
      Bytes got;
      queue.Take(c.dueUs[i] - 1, &got);
      EXPECT_TRUE(got.empty()) << "echo " << i + 1 << " a microsecond early";
      queue.Take(c.dueUs[i], &got);
      EXPECT_EQ(got, Bytes{static_cast<std::uint8_t>(i + 1)});
    }
    EXPECT_EQ(queue.NextDueUs(), std::nullopt);
  }
}

TEST(EchoQueue, ALowerLatencyNeverLetsAnEchoOvertakeAnEarlierOne) {
  EchoQueue queue;
  queue.SetLatencyMs(100);
  ASSERT_TRUE(queue.Push(0xA1, 0));
  queue.SetLatencyMs(0);
  ASSERT_TRUE(queue.Push(0xA2, 1000));
  EXPECT_EQ(ReadAt(queue, {1000, 99'999, 100'000}), (std::vector<Bytes>{{}, {}, {0xA1, 0xA2}}));
}

TEST(EchoQueue, AFullQueueLosesTheNewestEchoesAndCountsThem) {
  EchoQueue queue(3);
  queue.SetLatencyMs(1);
  for (std::uint8_t b = 1; b <= 5; ++b) EXPECT_EQ(queue.Push(b, 0), b <= 3) << int{b};
  EXPECT_EQ(queue.Size(), 3u);
  EXPECT_EQ(queue.Overruns(), 2u);
  EXPECT_EQ(ReadAt(queue, {1000}), (std::vector<Bytes>{{1, 2, 3}}));
  EXPECT_TRUE(queue.Push(6, 1000)) << "room again once the host has read";
  EXPECT_EQ(ReadAt(queue, {2000}), (std::vector<Bytes>{{6}}));
  EXPECT_EQ(queue.Overruns(), 2u);
}

TEST(EchoQueue, TheDefaultBoundHoldsAFloodOfBytes) {
  EchoQueue queue;
  queue.SetLatencyMs(1000);
  std::size_t taken = 0;
  for (std::uint64_t i = 0; i < 3 * kMaxPendingEchoes; ++i) taken += queue.Push(0xFF, i) ? 1 : 0;
  EXPECT_EQ(taken, kMaxPendingEchoes);
  EXPECT_EQ(queue.Overruns(), 2 * kMaxPendingEchoes);
}

// Bytes taken at given times under a stall and a spike schedule, and when
// each echo is due. Times in milliseconds.
TEST(EchoQueue, StallsAndSpikesDelayTheEchoesOfTheBytesTakenMeanwhile) {
  struct Stall {
    std::uint64_t atMs;
    unsigned ms;
    unsigned forMs;
  };
  struct Case {
    const char* name;
    unsigned latencyMs;
    SpikeSchedule spikes;
    std::optional<Stall> stall;
    std::vector<std::uint64_t> sentMs;
    std::vector<std::uint64_t> dueMs;
  };
  const Case cases[] = {
      {"a stall instead of the latency, then the latency again", 2, {}, Stall{10, 300, 100}, {5, 10, 109, 110},
       {7, 310, 409, 409 /* not before the one ahead */}},
      {"a stall shorter than the latency", 16, {}, Stall{0, 1, 50}, {0, 60}, {1, 76}},
      {"a stall ended at once", 0, {}, Stall{10, 300, 0}, {10}, {10}},
      {"spikes: 40 ms for 100 of every 1000, the first at the start", 0, {40, 100, 1000}, std::nullopt,
       {0, 99, 100, 999, 1000, 1099, 2050}, {40, 139, 139, 999, 1040, 1139, 2090}},
      {"spikes over a latency", 16, {40, 100, 1000}, std::nullopt, {500, 1000, 1200}, {516, 1040, 1216}},
      {"a stall wins over a spike", 0, {40, 100, 1000}, Stall{1000, 5, 50}, {1000, 1049, 1050}, {1005, 1054, 1090}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EchoQueue queue;
    queue.SetLatencyMs(c.latencyMs);
    queue.SetSpikes(c.spikes, 0);
    for (std::size_t i = 0; i < c.sentMs.size(); ++i) {
      if (c.stall && (i == 0 || c.sentMs[i - 1] < c.stall->atMs) && c.sentMs[i] >= c.stall->atMs) {
        queue.Stall(c.stall->ms, c.stall->forMs, c.stall->atMs * 1000);
      }
      ASSERT_TRUE(queue.Push(static_cast<std::uint8_t>(i), c.sentMs[i] * 1000));
    }
    std::vector<std::uint64_t> dueMs;
    for (std::uint64_t us : DeliveryTimesUs(queue)) dueMs.push_back(us / 1000);
    EXPECT_EQ(dueMs, c.dueMs);
  }
}

// A USB adapter's packets: bytes taken at given times, and when the host has
// their echoes. Times in microseconds.
TEST(EchoQueue, AUsbAdapterHandsOverPacketsWhenItsTimerRunsOutOrThePacketIsFull) {
  std::vector<std::uint64_t> sixtyThree;  // one byte a microsecond
  for (std::uint64_t t = 0; t < 63; ++t) sixtyThree.push_back(t);
  std::vector<std::uint64_t> fullThenNext(62, 61);
  fullThenNext.push_back(16062);

  struct Case {
    const char* name;
    unsigned latencyMs;
    unsigned frameMs;
    std::vector<std::uint64_t> sentUs;
    std::vector<std::uint64_t> readUs;
  };
  const Case cases[] = {
      {"one byte waits out the timer", 0, 16, {0}, {16000}},
      {"bytes arriving while the timer runs go with the first", 0, 16, {0, 5000, 16000}, {16000, 16000, 16000}},
      {"a byte after the timer ran out starts the next packet", 0, 16, {0, 16001, 20000}, {16000, 32001, 32001}},
      {"the timer starts when the echo reaches the adapter, after the latency", 2, 16, {0, 17000},
       {18000, 35000}},
      {"a full packet goes at once, the 63rd byte starts the next", 0, 16, sixtyThree, fullThenNext},
      {"off: each echo when due", 0, 0, {0, 5000}, {0, 5000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EchoQueue queue;
    queue.SetLatencyMs(c.latencyMs);
    queue.SetUsbFrameMs(c.frameMs);
    for (std::size_t i = 0; i < c.sentUs.size(); ++i) {
      ASSERT_TRUE(queue.Push(static_cast<std::uint8_t>(i), c.sentUs[i]));
    }
    EXPECT_EQ(DeliveryTimesUs(queue), c.readUs);
  }
}

TEST(EchoQueue, SwitchingUsbPacketsOffHandsOverWhatIsHeldAtOnce) {
  EchoQueue queue;
  queue.SetUsbFrameMs(1000);
  ASSERT_TRUE(queue.Push(1, 0));
  ASSERT_TRUE(queue.Push(2, 10));
  EXPECT_EQ(ReadAt(queue, {500'000}), (std::vector<Bytes>{{}}));
  EXPECT_EQ(queue.Size(), 2u) << "held echoes still count against the bound";
  queue.SetUsbFrameMs(0);
  EXPECT_EQ(queue.NextDueUs(), 0u);
  EXPECT_EQ(ReadAt(queue, {500'001}), (std::vector<Bytes>{{1, 2}}));
}

TEST(EchoQueue, EchoesHeldInAPacketCountAgainstTheBound) {
  EchoQueue queue(2);
  queue.SetUsbFrameMs(16);
  ASSERT_TRUE(queue.Push(1, 0));
  ASSERT_TRUE(queue.Push(2, 0));
  EXPECT_EQ(ReadAt(queue, {1}), (std::vector<Bytes>{{}})) << "both in the packet now";
  EXPECT_FALSE(queue.Push(3, 1));
  EXPECT_EQ(queue.Overruns(), 1u);
}

}  // namespace
}  // namespace owsim
