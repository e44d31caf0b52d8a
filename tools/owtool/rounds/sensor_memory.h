// The thermometers last seen on each port, kept between runs. A ROM search
// on a noisy line can pass a branch by and miss a sensor without any sign of
// it; a sensor remembered from an earlier run is read by Match ROM anyway,
// so that one damaged slot does not drop it from a read.
#ifndef OWTOOL_SENSOR_MEMORY_H
#define OWTOOL_SENSOR_MEMORY_H

#include <cstddef>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "rom_code.h"

namespace owtool {

// What is remembered of a port's sensors.
struct RememberedSensors {
  std::vector<onewire::RomCode> sensors;
  std::set<onewire::RomCode> parasites;  // those found parasite-powered
  bool operator==(const RememberedSensors& other) const {
    return sensors == other.sensors && parasites == other.parasites;
  }
  bool operator!=(const RememberedSensors& other) const { return !(*this == other); }
};

class SensorMemory {
 public:
  virtual ~SensorMemory() = default;
  // The sensors remembered for the port into *remembered, none when there
  // is no memory yet. Empty then; otherwise why the memory could not be
  // read, and *remembered is left empty.
  virtual std::string Recall(RememberedSensors* remembered) = 0;
  // Keeps these sensors for the port. Empty on success; otherwise why not.
  virtual std::string Remember(const RememberedSensors& remembered) = 0;
};

// Where the port's memory lives: $XDG_CACHE_HOME/owtool/sensors/NAME, or
// ~/.cache/owtool/sensors/NAME, with NAME the port's name as given, every
// byte outside [A-Za-z0-9._-] written as %XX. Empty when neither variable is set.
std::string SensorMemoryPath(const std::string& port, const char* xdgCacheHome, const char* home);

// The largest memory file read: 256 sensors take some 14 KiB.
inline constexpr std::size_t kLargestMemoryFile = 64 * 1024;

// A memory in that file, one code per line; lines that are no valid code
// are skipped. The parasite-powered ones are named again after the codes, on
// lines "# parasite-powered: ROM", which a reader that knows no such line
// skips as it skips any other. Only a regular file of at most
// kLargestMemoryFile bytes is read. Writes go to a new file of a name
// nobody can have chosen beforehand (mkstemp), in the same folder, that
// replaces the old one whole.
std::unique_ptr<SensorMemory> MakeFileSensorMemory(const std::string& path);

// A memory that keeps nothing, where there is no place for one.
std::unique_ptr<SensorMemory> MakeNoSensorMemory();

}  // namespace owtool

#endif
