// The worker's side of the bus from one cycle to the next: which sensor it
// reads, whether the port is open, and why there is no reading when there is
// none. One Cycle per read; everything that waits is the caller's pause.
#ifndef HEATVIEW_CORE_SENSOR_SESSION_H
#define HEATVIEW_CORE_SENSOR_SESSION_H

#include <cstdint>
#include <optional>
#include <string>

#include "bus.h"
#include "bus_upkeep.h"
#include "core/cause.h"
#include "core/reading.h"
#include "rom_code.h"

namespace heatview {

// A port opens again this long after it failed or after the last try.
inline constexpr std::uint64_t ReopenEveryMs = 3000;
// Without a sensor named, the bus is searched this often, so that a second
// sensor attached meanwhile stops the Skip ROM reads.
inline constexpr std::uint64_t SearchEveryMs = 60000;

// A Skip ROM reading this far from the last one is believed only after a
// search has found the one sensor alone on the bus; a sensor's own readings
// move far less from one cycle to the next.
inline constexpr double JumpCheckDegrees = 2.0;

struct CycleReport {
  double Value = NoReading;
  Cause Why = Cause::None;
  // The port was opened again, or another sensor is read from now on: what
  // came before must not be averaged with what follows.
  bool Afresh = false;
};

struct SessionSettings {
  std::string Port;
  // The sensor to read by Match ROM; without one, the bus must carry exactly
  // one device, which is read by Skip ROM.
  std::optional<onewire::RomCode> Sensor;
};

class SensorSession {
 public:
  SensorSession(onewire::Bus& bus, onewire::Pacer& pacer, SessionSettings settings);

  // Opens the port at the start, on the thread that starts the worker.
  // Empty when it opened; else one line for the user: the port, the system's
  // reason and what to do about it.
  std::string OpenAtStart();

  // One read, with the search, the reopen and the checks that go with it.
  CycleReport Cycle();

  // Closes the port for good, if it is open.
  void Close();

  // The cause in plain words, for the window's tooltip.
  std::string Describe(Cause cause) const;

 private:
  bool ReopenIfDue();
  // Searches the bus and picks what to read; Cause::None when there is one thermometer to read.
  Cause Search(std::uint64_t now);
  Cause FailedPort();
  // checkJump: a value that jumps is believed only after a search.
  Cause ReadSensor(double* value, bool checkJump);
  Cause AfterFailedRead();

  onewire::Bus& FBus;
  onewire::Pacer& FPacer;
  const SessionSettings FSettings;
  onewire::PortKeeper FPort;
  onewire::SearchSchedule FSearch{SearchEveryMs};

  // The device Skip ROM reaches (found by the search), or the named one.
  std::optional<onewire::RomCode> FTarget;
  // A power-on scratchpad may come next: after the start, a reopen, a failed
  // read, or a conversion that did not start. A DS18S20's reads exactly as a
  // real 85 degrees, so an exact 85 from one is dropped then.
  bool FMayBePowerOn = true;
  // The last read, after a conversion started here, was exactly 85.0: a
  // DS18S20 that reads it again is believed.
  bool FPrevious85 = false;
  bool FSearchedInRead = false;  // the read's value jumped, and a search vouched for it or not
  bool FAfresh = false;
  std::optional<double> FLastGood;  // the last reading, while they follow each other unbroken
};

}  // namespace heatview

#endif
