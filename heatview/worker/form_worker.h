// The port and the worker from a window's creation to its close, the same
// for every toolkit; a window adds only how it shows, hides and queues.
#ifndef HEATVIEW_WORKER_FORM_WORKER_H
#define HEATVIEW_WORKER_FORM_WORKER_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "worker/kalor_thread.h"
#include "worker/sensor_port.h"

namespace heatview {

struct FormStart {
  std::unique_ptr<TKalorThread> Worker;
  // False when the main thread's rounding mode could not be set to round-to-nearest.
  bool RoundingSet = true;
  // Why the port did not open, in one line for the user; empty when it opened.
  std::string OpenProblem;
};

// The window's creation, on the main thread: opens the port that arguments
// (the command line after the program name) name, sets round-to-nearest, and
// starts the worker last, so that no bus call comes before the open.
FormStart StartFormWorker(const SensorPort& port, const std::vector<std::string>& arguments,
                          TKalorThread::ShowFunction show, TKalorThread::MainThreadQueue mainThread,
                          TKalorThread::Timing timing);

// The window's close in its order (see CloseInOrder); hide and
// endLeavingPortOpen are the toolkit's. Does nothing once worker is empty:
// the close has run already.
void CloseFormWorker(std::unique_ptr<TKalorThread>& worker, const SensorPort& port,
                     std::function<void()> hide, std::function<void()> endLeavingPortOpen);

}  // namespace heatview

#endif
