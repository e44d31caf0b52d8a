// The driver calls a window makes, through wirelink unless a test says otherwise.
#ifndef HEATVIEW_WORKER_SENSOR_PORT_H
#define HEATVIEW_WORKER_SENSOR_PORT_H

#include <functional>
#include <string>

namespace heatview {

struct SensorPort {
  std::function<void(const std::string& name)> Open;  // main thread, before the worker starts
  std::function<void()> Close;                         // main thread, after the worker has ended
  std::function<double()> Read;                        // worker thread only
};

SensorPort WirelinkPort();

}  // namespace heatview

#endif
