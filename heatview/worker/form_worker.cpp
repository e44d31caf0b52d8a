#include "worker/form_worker.h"

#include <cfenv>
#include <utility>

#include "core/main_form_logic.h"

namespace heatview {

FormStart StartFormWorker(const SensorPort& port, const std::vector<std::string>& arguments,
                          TKalorThread::ShowFunction show, TKalorThread::MainThreadQueue mainThread,
                          TKalorThread::Timing timing) {
  FormStart start;
  start.OpenProblem = port.Open(PortNameFrom(arguments));
  start.RoundingSet = std::fesetround(FE_TONEAREST) == 0;
  start.Worker = std::make_unique<TKalorThread>(port.Read, std::move(show), std::move(mainThread), timing);
  return start;
}

void CloseFormWorker(std::unique_ptr<TKalorThread>& worker, const SensorPort& port,
                     std::function<void()> hide, std::function<void()> endLeavingPortOpen) {
  if (!worker) return;
  CloseInOrder(FormCloseSteps{
      std::move(hide),
      [&worker, &port](std::chrono::milliseconds limit) {
        if (port.Interrupt) port.Interrupt();
        worker->Terminate();
        if (!worker->WaitFor(limit)) return false;
        worker.reset();
        return true;
      },
      port.Close,
      std::move(endLeavingPortOpen),
  });
}

}  // namespace heatview
