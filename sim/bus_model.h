// The 1-Wire line and the devices on it, by the physics of the line. A
// passive serial adapter shapes the line with its UART: each byte sent is a
// waveform, and its echo reads 0 wherever anyone holds the line low at a
// bit's centre. An active master (a DS2480B) drives the lows itself and
// samples the line when it chooses.
#ifndef OWSIM_BUS_MODEL_H
#define OWSIM_BUS_MODEL_H

#include <array>
#include <cstddef>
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

// What keeps a parasite-powered part alive while it converts or writes its
// EEPROM: the line must stay up for all of that work.
enum class ParasiteSupply {
  // A passive adapter: the idle line, through its pull-up, powers the parts;
  // only the master's lows take the supply away.
  IdleLine,
  // An active master: only its strong pull-up powers them. Its weak pull-up
  // does not, so that work started by the last slot of a command survives
  // only if the strong pull-up follows within kStrongPullUpDelayUs.
  StrongPullUp,
};

// How soon after the last slot of Convert T or Copy Scratchpad a parasite
// part needs the strong pull-up (the DS18B20 data sheet's 10 us).
constexpr double kStrongPullUpDelayUs = 10;

// The line: the master's adapter and every device attached, wired-AND.
class BusModel {
 public:
  // The echo of `sent` written at `baud`, at time nowUs on a monotonic clock.
  std::uint8_t Echo(std::uint32_t baud, std::uint8_t sent, std::uint64_t nowUs);

  // An active master holds the line low for lowUs from atUs, then releases it
  // until its activity ends at atUs + activityUs, and samples the line at
  // each of `count` offsets from atUs (up to 8). Returns the levels found:
  // bit i set where the line was high at sample i.
  std::uint8_t DriveLow(std::uint64_t atUs, double lowUs, double activityUs, const double* samplesUs,
                        std::size_t count);
  // An active master's strong pull-up holds the line up from fromUs to toUs.
  void StrongPullUp(std::uint64_t fromUs, std::uint64_t toUs);
  // An active master lets go of the line at atUs: the weak pull-up alone
  // holds it (or nothing does: its adapter lost power).
  void Release(std::uint64_t atUs);
  // Whatever the line's supply has decided by nowUs takes effect: work that a
  // weak pull-up could not carry is lost.
  void Settle(std::uint64_t nowUs);

  void SetParasiteSupply(ParasiteSupply supply) { supply_ = supply; }
  ParasiteSupply Supply() const { return supply_; }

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
  ParasiteSupply supply_ = ParasiteSupply::IdleLine;
  // Since when only an active master's weak pull-up has held the line up.
  std::optional<std::uint64_t> weakSinceUs_;
  std::uint32_t lastBaud_ = 0;
  BusStats stats_;

  // One byte's frame on the line, as stretches of low (bus_model.cpp).
  struct Interval;
  struct Lows;
  static Lows MasterLows(std::uint8_t sent, double bitUs);
  void CutParasiteSupply(std::uint64_t atUs);
  void EndWeakPullUp(std::uint64_t atUs);
  bool HeldLow() const;
  void ResetPulse(const Interval& low, std::uint64_t atUs, Lows* held);
  void TimeSlot(const Interval& low, const Lows& master, std::uint64_t atUs, Lows* held);
  void MasterLow(const Lows& master, std::uint64_t atUs, Lows* held);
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
