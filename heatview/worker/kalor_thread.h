// The worker thread: every bus call of the program, the smoothing and the
// pause between reads. New averages reach the main thread through
// Synchronize; nothing else crosses between the two threads.
#ifndef HEATVIEW_WORKER_KALOR_THREAD_H
#define HEATVIEW_WORKER_KALOR_THREAD_H

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "core/reading.h"

namespace heatview {

class TKalorThread {
 public:
  // One sensor reading in degrees Celsius, NoReading when it fails; called
  // on the worker only.
  using ReadFunction = std::function<SensorReading()>;
  // Puts an average on screen; called on the main thread only.
  using ShowFunction = std::function<void(const ShownReading&)>;
  // Queues a call that the main thread runs later from its event loop; must
  // not run it before returning.
  using MainThreadQueue = std::function<void(std::function<void()>)>;

  struct Timing {
    // Between the end of one cycle and the next read; the sensor converts meanwhile.
    std::chrono::milliseconds Pause{800};
    // How long a hand-over waits for the main thread to take it up. A main
    // thread held up longer loses that value, not the worker its cycle: the
    // next cycle brings a newer average.
    std::chrono::milliseconds HandOverLimit{5000};
  };

  // Starts the thread at once.
  TKalorThread(ReadFunction read, ShowFunction show, MainThreadQueue mainThread, Timing timing);
  // Stops the thread and reaps it. Owners that must bound the wait call
  // Terminate and WaitFor first.
  ~TKalorThread();
  TKalorThread(const TKalorThread&) = delete;
  TKalorThread& operator=(const TKalorThread&) = delete;

  // Asks the thread to stop after the read under way, if any: wakes the
  // pause and withdraws a hand-over that the main thread has not begun, so
  // that a main thread waiting in WaitFor never waits on itself.
  void Terminate();
  bool Terminated() const { return FTerminated.load(); }

  // Waits up to limit for the thread to end.
  // Returns true once it has ended (it is joined then), false when it is still
  // running at the limit, as when a bus call outlasts it.
  bool WaitFor(std::chrono::milliseconds limit);

 private:
  struct Shared;

  void Execute();
  void ShowReading();
  // Runs method on the main thread while this thread waits; gives up without
  // running it when Terminate or the hand-over limit comes first.
  void Synchronize(void (TKalorThread::*method)());
  void Pause();

  const ReadFunction FRead;
  const ShowFunction FShow;
  const MainThreadQueue FMainThread;
  const Timing FTiming;
  // The reading, then its average; the main thread reads it in ShowReading
  // while the worker waits in Synchronize, with the two below.
  double FReading = 0.0;
  double FRawReading = NoReading;
  std::string FWhy;
  std::atomic<bool> FTerminated{false};
  // Shared with the calls queued on the main thread, which may outlive a
  // withdrawn hand-over and even this object.
  const std::shared_ptr<Shared> FShared;
  std::thread FThread;  // last: it starts once everything above is in place
};

}  // namespace heatview

#endif
