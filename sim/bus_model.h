// A passive serial 1-Wire adapter and the devices on its line, by the physics
// of the line: each byte sent is a waveform, and its echo reads 0 wherever
// anyone holds the line low at a bit's centre.
#ifndef OWSIM_BUS_MODEL_H
#define OWSIM_BUS_MODEL_H

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "parts.h"
#include "rom_codes.h"
#include "thermometer.h"

namespace owsim {

struct BusStats {
  std::uint64_t bytes = 0;
  std::uint64_t resets = 0;
  std::uint64_t presences = 0;
  std::uint64_t slots = 0;
  std::uint64_t speedSwitches = 0;
  // Commands the master wrote after a reset: ROM commands, and the function
  // command that follows Skip ROM or Match ROM.
  std::map<std::uint8_t, std::uint64_t> romCommands;
  std::map<std::uint8_t, std::uint64_t> functionCommands;
  // Work that parasite-powered devices lost to a low line: conversions and
  // EEPROM writes.
  std::uint64_t parasiteLosses = 0;
};

// The line: the master's adapter and every device attached, wired-AND.
class BusModel {
 public:
  // The echo of `sent` written at `baud`, at time nowUs on a monotonic clock.
  std::uint8_t Echo(std::uint32_t baud, std::uint8_t sent, std::uint64_t nowUs);

  Thermometer& Attach(DeviceKind kind, const RomCode& rom, double celsius, const DeviceOptions& options = {});
  void Attach(std::unique_ptr<Device> device);
  bool Detach(const RomCode& rom);
  Thermometer* Find(const RomCode& rom);
  // Thermometer::BrownOut for the device `rom`, or for every one without it.
  // False when no device has that code.
  bool BrownOut(const std::optional<RomCode>& rom, unsigned conversions,
                BrownOutEnding ending = BrownOutEnding::PowerUp);
  const std::vector<std::unique_ptr<Device>>& Devices() const { return devices_; }

  // A line held low: every echo reads 0x00 and no device hears anything.
  void SetShorted(bool shorted) { shorted_ = shorted; }
  bool Shorted() const { return shorted_; }

  const BusStats& Stats() const { return stats_; }

 private:
  std::vector<std::unique_ptr<Device>> devices_;
  bool shorted_ = false;
  std::uint32_t lastBaud_ = 0;
  BusStats stats_;

  // One byte's frame on the line, as stretches of low (bus_model.cpp).
  struct Interval;
  struct Lows;
  static Lows MasterLows(std::uint8_t sent, double bitUs);
  void CutParasiteSupply(std::uint64_t atUs);
  bool HeldLow() const;
  void ResetPulse(const Interval& low, std::uint64_t atUs, Lows* held);
  void TimeSlot(const Interval& low, const Lows& master, std::uint64_t atUs, Lows* held);
  static std::uint8_t ReadEcho(const Lows& master, const Lows& held, double bitUs);

  // Follows the master's bits after a reset, to count the commands it sends.
  void DecodeMasterBit(bool bit);
  enum class Decode { RomCommand, MatchCode, FunctionCommand, Off };
  Decode decode_ = Decode::Off;
  unsigned decodeBits_ = 0;
  std::uint8_t decodeByte_ = 0;
};

}  // namespace owsim

#endif
