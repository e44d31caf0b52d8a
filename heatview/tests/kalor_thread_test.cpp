// The worker thread with a scripted sensor and a main-thread queue that the
// test thread serves, so that every hand-over happens when the test says.
// Nothing here sleeps: the test waits only for the worker to get somewhere,
// and the pauses are either zero or longer than any test.
#include "worker/kalor_thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <ostream>
#include <thread>
#include <vector>

#include "core/reading.h"

namespace heatview {
namespace {

using std::chrono::milliseconds;

// Longer than any test runs: a pause that ends before a stop has failed to wake.
constexpr milliseconds Forever{3600 * 1000};
// Generous bounds for a worker that has nothing left to wait for.
constexpr milliseconds StopsPromptly{2000};
constexpr milliseconds GetsThere{5000};

class KalorThreadTest : public ::testing::Test {
 protected:
  void Start(std::vector<SensorReading> reads, TKalorThread::Timing timing) {
    script_ = std::move(reads);
    mainThread_ = std::this_thread::get_id();
    worker_ = std::make_unique<TKalorThread>(
        [this] { return Read(); }, [this](const ShownReading& shown) { Show(shown.Average); },
        [this](std::function<void()> call) { Queue(std::move(call)); }, timing);
  }

  void TearDown() override {
    if (worker_) {
      EXPECT_TRUE(Stop());
    }
  }

  // Stops the worker as a close does, serving no hand-over meanwhile. Returns
  // whether it ended on its own; if not, serves what it waits for so that the
  // test can end, and returns false.
  bool Stop() {
    worker_->Terminate();
    if (worker_->WaitFor(StopsPromptly)) return true;
    ServeLeftovers();
    EXPECT_TRUE(worker_->WaitFor(StopsPromptly)) << "the worker does not end even when served";
    return false;
  }

  // The worker's side.
  SensorReading Read() {
    std::lock_guard<std::mutex> lock(lock_);
    const SensorReading value = script_[std::min(reads_, script_.size() - 1)];
    ++reads_;
    changed_.notify_all();
    return value;
  }
  void Show(double value) {
    std::lock_guard<std::mutex> lock(lock_);
    shown_.push_back(value);
    shownOnMainThread_ = shownOnMainThread_ && std::this_thread::get_id() == mainThread_;
    // The worker waits in the hand-over, so no read may have followed this one.
    readsAtShow_.push_back(reads_);
  }
  void Queue(std::function<void()> call) {
    std::lock_guard<std::mutex> lock(lock_);
    queued_.push_back(std::move(call));
    changed_.notify_all();
  }

  // The main thread's side. Runs the oldest queued call once there is one.
  bool ServeOne() {
    std::function<void()> call;
    {
      std::unique_lock<std::mutex> lock(lock_);
      if (!changed_.wait_for(lock, GetsThere, [this] { return !queued_.empty(); })) return false;
      call = std::move(queued_.front());
      queued_.pop_front();
    }
    call();
    return true;
  }
  // Runs whatever is still queued, as an event loop would after a stop.
  void ServeLeftovers() {
    std::deque<std::function<void()>> calls;
    {
      std::lock_guard<std::mutex> lock(lock_);
      calls.swap(queued_);
    }
    for (auto& call : calls) call();
  }
  bool WaitUntil(const std::function<bool()>& reached) {
    std::unique_lock<std::mutex> lock(lock_);
    return changed_.wait_for(lock, GetsThere, reached);
  }

  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<SensorReading> script_;
  std::size_t reads_ = 0;
  std::vector<double> shown_;
  std::vector<std::size_t> readsAtShow_;
  bool shownOnMainThread_ = true;
  std::deque<std::function<void()>> queued_;
  std::thread::id mainThread_;
  std::unique_ptr<TKalorThread> worker_;
};

// ---- What reaches the screen ---------------------------------------------

struct HandOverCase {
  const char* name;
  std::vector<SensorReading> reads;  // the last one repeats
  std::vector<double> shown;
  // How many reads were made at each hand-over; without it, one more each time from 2.
  std::vector<std::size_t> readsAtShow = {};
};

SensorReading Afresh(double value) {
  SensorReading reading(value);
  reading.Afresh = true;
  return reading;
}

void PrintTo(const HandOverCase& c, std::ostream* os) { *os << c.name; }

class KalorThreadHandOver : public KalorThreadTest,
                            public ::testing::WithParamInterface<HandOverCase> {};

TEST_P(KalorThreadHandOver, DropsTheFirstReadAndShowsAveragesOnTheMainThread) {
  const HandOverCase& c = GetParam();
  Start(c.reads, {milliseconds{0}, Forever});
  for (std::size_t i = 0; i < c.shown.size(); ++i) ASSERT_TRUE(ServeOne()) << "hand-over " << i;

  std::lock_guard<std::mutex> lock(lock_);
  EXPECT_EQ(shown_, c.shown);
  EXPECT_TRUE(shownOnMainThread_);
  for (std::size_t i = 0; i < readsAtShow_.size(); ++i) {
    const std::size_t expected = c.readsAtShow.empty() ? i + 2 : c.readsAtShow[i];
    EXPECT_EQ(readsAtShow_[i], expected) << "the worker read on during hand-over " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Reads, KalorThreadHandOver,
    ::testing::Values(
        HandOverCase{"StaleFirstRead", {85.0, 20.0, 22.0, 24.0}, {20.0, 21.0, 22.0}},
        HandOverCase{"FailedFirstRead", {NoReading, -5.0, -7.0}, {-5.0, -6.0, -19.0 / 3}},
        // A failed read after the first is shown: as unavailable.
        HandOverCase{"FailedLaterRead", {20.0, 20.0, NoReading, 26.0}, {20.0, NoReading, 23.0}},
        // A reopened port: its first read is dropped, and nothing from before is averaged in.
        HandOverCase{"AfreshStartsOver", {20.0, 20.0, Afresh(30.0), 30.0, 32.0}, {20.0, 30.0, 31.0}, {2, 4, 5}}),
    [](const ::testing::TestParamInfo<HandOverCase>& info) { return info.param.name; });

// ---- Stopping ------------------------------------------------------------

TEST_F(KalorThreadTest, StopDuringThePauseEndsItAtOnce) {
  // The first read hands nothing over, so the worker goes straight to its pause.
  Start({20.0}, {Forever, Forever});
  ASSERT_TRUE(WaitUntil([this] { return reads_ == 1; }));
  EXPECT_TRUE(Stop());
  std::lock_guard<std::mutex> lock(lock_);
  EXPECT_EQ(reads_, 1u) << "a read followed the stop";
}

TEST_F(KalorThreadTest, StopWhileAHandOverWaitsForTheMainThreadDoesNotDeadlock) {
  Start({20.0, 21.0}, {milliseconds{0}, Forever});
  ASSERT_TRUE(WaitUntil([this] { return !queued_.empty(); }));
  // The main thread stops the worker instead of serving the hand-over, as a
  // close does; the worker must not wait for it.
  ASSERT_TRUE(Stop());
  worker_.reset();  // the queued call must not need the thread object

  ServeLeftovers();
  std::lock_guard<std::mutex> lock(lock_);
  EXPECT_TRUE(shown_.empty()) << "a withdrawn hand-over was shown";
  EXPECT_EQ(reads_, 2u);
}

TEST_F(KalorThreadTest, HandOversTheMainThreadMissesAreDroppedAndStayDropped) {
  // No waiting for the main thread at all: every hand-over is withdrawn at once.
  Start({20.0, 21.0, 22.0}, {milliseconds{0}, milliseconds{0}});
  ASSERT_TRUE(WaitUntil([this] { return reads_ >= 5 && queued_.size() >= 3; }));
  ASSERT_TRUE(Stop());
  worker_.reset();

  ServeLeftovers();
  std::lock_guard<std::mutex> lock(lock_);
  EXPECT_TRUE(shown_.empty()) << "a call queued for a dropped hand-over took up another";
}

}  // namespace
}  // namespace heatview
