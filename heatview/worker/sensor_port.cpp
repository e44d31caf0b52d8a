#include "worker/sensor_port.h"

#include "core/sensor_reading.h"
#include "wirelink.h"

namespace heatview {

SensorPort WirelinkPort() {
  return SensorPort{
      // Neither result changes anything: a port that did not open shows as failed reads.
      [](const std::string& name) { (void)OWOpen(name.c_str()); },
      [] { (void)OWClose(); },
      [] { return ReadTemperature(); },
  };
}

}  // namespace heatview
