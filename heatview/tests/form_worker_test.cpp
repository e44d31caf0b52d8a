// The window's creation and close around a real worker, with a recording port
// and a main-thread queue that drops every hand-over: the order of open, read,
// hide and close, whatever the toolkit. A held read stays under way until the
// test lets it go, so that "stuck" is what the test makes it, not a race.
#include "worker/form_worker.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "core/main_form_logic.h"
#include "core/reading.h"

namespace heatview {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds Forever{3600 * 1000};
constexpr milliseconds GetsThere{5000};

struct Recorder {
  std::mutex Lock;
  std::condition_variable Changed;
  std::vector<std::string> Steps;
  bool HoldReads = false;

  void Add(const std::string& step) {
    std::lock_guard<std::mutex> lock(Lock);
    Steps.push_back(step);
    Changed.notify_all();
  }
  double Read() {
    std::unique_lock<std::mutex> lock(Lock);
    Steps.push_back("read");
    Changed.notify_all();
    Changed.wait(lock, [this] { return !HoldReads; });
    return NoReading;
  }
  void Release() {
    std::lock_guard<std::mutex> lock(Lock);
    HoldReads = false;
    Changed.notify_all();
  }
  bool WaitForFirstRead() {
    std::unique_lock<std::mutex> lock(Lock);
    return Changed.wait_for(lock, GetsThere, [this] {
      for (const auto& step : Steps) {
        if (step == "read") return true;
      }
      return false;
    });
  }
  std::vector<std::string> Taken() {
    std::lock_guard<std::mutex> lock(Lock);
    return Steps;
  }
  SensorPort Port() {
    return SensorPort{[this](const std::string& name) {
                        Add("open " + name);
                        return name == "COM9" ? std::string("heatview: cannot open COM9") : std::string();
                      },
                      [this] { Add("close"); }, [this] { return Read(); }, [this] { Add("interrupt"); }};
  }
};

struct FormCase {
  const char* name;
  std::vector<std::string> arguments;
  bool readStuck;  // the first read outlasts the close's wait for the worker
  std::vector<std::string> steps;
  std::string openProblem = "";
};

void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }

class FormWorkerTest : public ::testing::TestWithParam<FormCase> {};

TEST_P(FormWorkerTest, OpenReadHideClose) {
  const FormCase& c = GetParam();
  Recorder recorder;
  recorder.HoldReads = c.readStuck;
  const SensorPort port = recorder.Port();

  ASSERT_EQ(std::fesetround(FE_DOWNWARD), 0);
  FormStart start = StartFormWorker(
      port, c.arguments, [&recorder](const ShownReading&) { recorder.Add("show"); },
      [](std::function<void()>) {},  // the main thread never takes a hand-over up
      TKalorThread::Timing{Forever, Forever});
  EXPECT_TRUE(start.RoundingSet);
  EXPECT_EQ(start.OpenProblem, c.openProblem);
  EXPECT_EQ(std::fegetround(), FE_TONEAREST);
  ASSERT_TRUE(start.Worker);
  ASSERT_TRUE(recorder.WaitForFirstRead());

  const auto close = [&] {
    CloseFormWorker(start.Worker, port, [&recorder] { recorder.Add("hide"); },
                    [&recorder] { recorder.Add("end leaving port open"); });
  };
  close();
  EXPECT_EQ(recorder.Taken(), c.steps);

  if (c.readStuck) {
    // A program ends at that step; the test lets the read go and reaps the worker itself.
    ASSERT_TRUE(start.Worker);
    recorder.Release();
    EXPECT_TRUE(start.Worker->WaitFor(GetsThere));
    start.Worker.reset();
  } else {
    EXPECT_FALSE(start.Worker);
    // A second close (the window's destructor after its close event) does nothing.
    close();
    EXPECT_EQ(recorder.Taken(), c.steps);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lifecycle, FormWorkerTest,
    ::testing::Values(
        FormCase{"no argument",
                 {},
                 false,
                 {std::string("open ") + DefaultPortName, "read", "hide", "interrupt", "close"}},
        FormCase{"first of two arguments", {"COM7", "COM8"}, false, {"open COM7", "read", "hide", "interrupt", "close"}},
        // The worker runs all the same: it opens the port again later.
        FormCase{"port that did not open",
                 {"COM9"},
                 false,
                 {"open COM9", "read", "hide", "interrupt", "close"},
                 "heatview: cannot open COM9"},
        // Takes the whole WorkerStopLimit.
        FormCase{"read stuck at the close",
                 {"COM7"},
                 true,
                 {"open COM7", "read", "hide", "interrupt", "end leaving port open"}}));

}  // namespace
}  // namespace heatview
