#include "worker/sensor_port.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>

#include "bus.h"
#include "core/sensor_session.h"

namespace heatview {

namespace {

// The steady clock, and a stop that the window's close sets.
class WorkerPacer final : public onewire::Pacer {
 public:
  std::uint64_t NowMs() override {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
  }
  std::time_t WallTime() override { return std::time(nullptr); }
  bool SleepMs(std::uint32_t ms) override {
    std::unique_lock<std::mutex> lock(FLock);
    return !FWake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return FStop.load(); });
  }
  bool StopRequested() override { return FStop.load(); }
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(FLock);
      FStop.store(true);
    }
    FWake.notify_all();
  }

 private:
  std::mutex FLock;
  std::condition_variable FWake;
  std::atomic<bool> FStop{false};
};

struct WirelinkSession {
  explicit WirelinkSession(std::optional<onewire::RomCode> sensor) : Sensor(sensor) {}
  const std::optional<onewire::RomCode> Sensor;
  // The driver's byte calls (OWReset, OWSend, OWResive): heatview reads its
  // sensor through those alone.
  onewire::WirelinkBus Bus;
  WorkerPacer Pacer;
  std::unique_ptr<SensorSession> Session;  // made by the open, before the worker starts
};

}  // namespace

SensorPort WirelinkPort(std::optional<onewire::RomCode> sensor) {
  auto shared = std::make_shared<WirelinkSession>(sensor);
  return SensorPort{
      [shared](const std::string& name) {
        shared->Session = std::make_unique<SensorSession>(shared->Bus, shared->Pacer, SessionSettings{name, shared->Sensor});
        return shared->Session->OpenAtStart();
      },
      // A port that failed was closed already.
      [shared] {
        if (shared->Session) shared->Session->Close();
      },
      [shared] {
        const CycleReport report = shared->Session->Cycle();
        SensorReading reading(report.Value);
        reading.Why = shared->Session->Describe(report.Why);
        reading.Afresh = report.Afresh;
        return reading;
      },
      [shared] { shared->Pacer.Stop(); },
  };
}

}  // namespace heatview
