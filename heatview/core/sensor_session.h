// The worker's side of the bus from one cycle to the next: which sensor it
// reads, whether the port is open, and why there is no reading when there is
// none. One Cycle per read; everything that waits is the caller's pause.
#ifndef HEATVIEW_CORE_SENSOR_SESSION_H
#define HEATVIEW_CORE_SENSOR_SESSION_H

#include <cstdint>
#include <optional>
#include <string>

#include "bus.h"
#include "core/reading.h"
#include "ds18x20.h"
#include "rom_code.h"

namespace heatview {

// Why a cycle brought no reading.
enum class Cause {
  None,             // a reading
  PortNotOpen,      // the port did not open (at the start or when tried again)
  NoAdapter,        // the port is open but nothing echoes
  NoSensor,         // nobody answers the reset, or the named sensor does not answer
  SeveralSensors,   // no sensor named, and more than one on the bus
  NotAThermometer,  // the one device on the bus is no DS18B20/DS18S20
  BadReadings,      // the sensor answers, but what it sends fails its check
  PowerOn,          // the sensor has just been powered and has not converted yet
  AdapterLost,      // the port failed under us; it is opened again by name
};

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

  // The cause in plain words, for the window's tooltip.
  std::string Describe(Cause cause) const;

 private:
  bool ReopenIfDue(std::uint64_t now);
  // Searches the bus and picks what to read; Cause::None when there is one thermometer to read.
  Cause Search(std::uint64_t now);
  Cause FailedPort();
  Cause ReadSensor(double* value);
  Cause AfterFailedRead();
  void Select();

  onewire::Bus& FBus;
  onewire::Pacer& FPacer;
  const SessionSettings FSettings;

  bool FPortOpen = false;
  bool FPortLost = false;          // it was open and failed
  std::optional<std::uint64_t> FLastOpenTry;
  int FOpenError = 0;              // errno of the last failed open

  bool FSearchDue = true;
  std::uint64_t FLastSearch = 0;
  // The device Skip ROM reaches (found by the search), or the named one.
  std::optional<onewire::RomCode> FTarget;
  // A power-on scratchpad may come next: after the start, a reopen or a
  // failed read. A DS18S20's reads exactly as a real 85 degrees, so an exact
  // 85 from one is dropped then.
  bool FMayBePowerOn = true;
  bool FAfresh = false;
  std::optional<double> FLastGood;  // the last reading, while they follow each other unbroken
};

// What the user can do about a port that would not open: the system's reason,
// then the fix. systemError is the errno (or the system's code) of the open.
std::string PortOpenAdvice(const std::string& port, int systemError);

}  // namespace heatview

#endif
