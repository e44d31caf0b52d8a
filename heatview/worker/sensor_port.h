// The driver calls a window makes, through wirelink unless a test says otherwise.
#ifndef HEATVIEW_WORKER_SENSOR_PORT_H
#define HEATVIEW_WORKER_SENSOR_PORT_H

#include <functional>
#include <optional>
#include <string>

#include "core/reading.h"
#include "rom_code.h"

namespace heatview {

struct SensorPort {
  // Main thread, before the worker starts. Empty when the port opened; else
  // one line for the user: the port, the system's reason and the fix.
  std::function<std::string(const std::string& name)> Open;
  std::function<void()> Close;         // main thread, after the worker has ended
  std::function<SensorReading()> Read;  // worker thread only
  // Any thread, may be empty: the window is closing, so a long search under
  // way should end at its next step.
  std::function<void()> Interrupt;
};

// sensor: the one to read by Match ROM; without it the bus must carry one
// device, read by Skip ROM. The port is searched, reopened after a failure
// and its failures explained as SensorSession does.
SensorPort WirelinkPort(std::optional<onewire::RomCode> sensor = std::nullopt);

}  // namespace heatview

#endif
