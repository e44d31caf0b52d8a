#include "worker/kalor_thread.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <utility>

#include "core/reading_average.h"

namespace heatview {

namespace {

enum class HandOverStep {
  Idle,      // none, or the last one withdrawn
  Queued,    // posted; the main thread has not taken it up
  Running,   // the main thread is inside the method
  Finished,  // the method has returned
};

}  // namespace

struct TKalorThread::Shared {
  std::mutex Lock;
  // Signalled on Terminate, at the end of a hand-over and when the thread ends.
  std::condition_variable Wake;
  HandOverStep Step = HandOverStep::Idle;
  // Names the hand-over that Step describes, so that a call left queued by a
  // withdrawn one never takes up a later one.
  std::uint64_t Ticket = 0;
  bool Ended = false;
};

TKalorThread::TKalorThread(ReadFunction read, ShowFunction show, MainThreadQueue mainThread,
                           Timing timing)
    : FRead(std::move(read)),
      FShow(std::move(show)),
      FMainThread(std::move(mainThread)),
      FTiming(timing),
      FShared(std::make_shared<Shared>()),
      FThread([this] {
        Execute();
        {
          std::lock_guard<std::mutex> lock(FShared->Lock);
          FShared->Ended = true;
        }
        FShared->Wake.notify_all();
      }) {}

TKalorThread::~TKalorThread() {
  Terminate();
  if (FThread.joinable()) FThread.join();
}

void TKalorThread::Terminate() {
  {
    // Set under the lock, so that a wait that has just found it clear is
    // already asleep when the notification comes.
    std::lock_guard<std::mutex> lock(FShared->Lock);
    FTerminated.store(true);
  }
  FShared->Wake.notify_all();
}

bool TKalorThread::WaitFor(std::chrono::milliseconds limit) {
  {
    std::unique_lock<std::mutex> lock(FShared->Lock);
    if (!FShared->Wake.wait_for(lock, limit, [this] { return FShared->Ended; })) return false;
  }
  if (FThread.joinable()) FThread.join();
  return true;
}

void TKalorThread::Execute() {
  WorkerState state;
  while (!Terminated()) {
    SensorReading reading = FRead();
    // Like a new run: the first read after it is dropped as well.
    if (reading.Afresh) state = WorkerState{};
    FReading = reading.Value;
    FRawReading = reading.Value;
    FWhy = std::move(reading.Why);
    if (const auto average = HandOverReading(state, FReading)) {
      FReading = *average;
      Synchronize(&TKalorThread::ShowReading);
    }
    Pause();
  }
}

void TKalorThread::ShowReading() { FShow(ShownReading{FReading, FRawReading, FWhy}); }

void TKalorThread::Synchronize(void (TKalorThread::*method)()) {
  Shared& shared = *FShared;
  std::uint64_t ticket = 0;
  {
    std::lock_guard<std::mutex> lock(shared.Lock);
    if (Terminated()) return;
    ticket = ++shared.Ticket;
    shared.Step = HandOverStep::Queued;
  }

  // The queued call touches this object only while the worker waits below for
  // it to finish; once withdrawn, it finds another ticket or step and leaves.
  FMainThread([this, method, ticket, keep = FShared] {
    {
      std::lock_guard<std::mutex> lock(keep->Lock);
      if (keep->Ticket != ticket || keep->Step != HandOverStep::Queued) return;
      keep->Step = HandOverStep::Running;
    }
    (this->*method)();
    {
      std::lock_guard<std::mutex> lock(keep->Lock);
      keep->Step = HandOverStep::Finished;
    }
    keep->Wake.notify_all();
  });

  std::unique_lock<std::mutex> lock(shared.Lock);
  shared.Wake.wait_for(lock, FTiming.HandOverLimit, [&] {
    return shared.Step == HandOverStep::Finished ||
           (shared.Step == HandOverStep::Queued && Terminated());
  });
  // Once begun, the method runs to its end on the main thread, which is busy
  // with nothing else meanwhile; it reads FReading, so the worker stays.
  shared.Wake.wait(lock, [&] { return shared.Step != HandOverStep::Running; });
  shared.Step = HandOverStep::Idle;
}

void TKalorThread::Pause() {
  std::unique_lock<std::mutex> lock(FShared->Lock);
  FShared->Wake.wait_for(lock, FTiming.Pause, [this] { return Terminated(); });
}

}  // namespace heatview
