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
#include <string>
#include <vector>

namespace owsim {

using RomCode = std::array<std::uint8_t, 8>;

// Dallas/Maxim CRC-8, bit by bit: the simulator keeps its own, so that a fault
// in the driver's table cannot hide behind the same fault here.
std::uint8_t Crc8(const std::uint8_t* data, std::size_t size);

// A code with the family byte, the 48-bit serial number and a valid CRC byte.
RomCode MakeRomCode(std::uint8_t family, std::uint64_t serial);
std::string RomToString(const RomCode& rom);  // 16 hex digits, bus order
std::optional<RomCode> RomFromString(const std::string& text);

enum class DeviceKind { DS18B20, DS18S20 };
constexpr std::uint8_t kFamilyDS18B20 = 0x28;
constexpr std::uint8_t kFamilyDS18S20 = 0x10;

// One 1-Wire slave. The bus calls it once per reset and twice per time slot:
// Drive() at the falling edge (true: it holds the line low to send a 0), then
// Sample() with the line level at its sampling point.
class Device {
 public:
  virtual ~Device() = default;
  virtual const RomCode& Rom() const = 0;
  virtual void Reset(std::uint64_t nowUs) = 0;
  virtual bool Drive(std::uint64_t nowUs) = 0;
  virtual void Sample(bool lineHigh, std::uint64_t nowUs) = 0;
};

// A DS18B20 or DS18S20 with its ROM and function commands and its scratchpad.
class Thermometer : public Device {
 public:
  Thermometer(DeviceKind kind, const RomCode& rom, double celsius);

  const RomCode& Rom() const override { return rom_; }
  void Reset(std::uint64_t nowUs) override;
  bool Drive(std::uint64_t nowUs) override;
  void Sample(bool lineHigh, std::uint64_t nowUs) override;

  DeviceKind Kind() const { return kind_; }
  void SetTemperature(double celsius) { celsius_ = celsius; }
  double Temperature() const { return celsius_; }
  // 0 makes conversions end at once (fast tests); otherwise the data sheet's times.
  void SetConversionScale(double scale) { conversionScale_ = scale; }
  // The nine scratchpad bytes as the device would send them now.
  std::array<std::uint8_t, 9> Scratchpad(std::uint64_t nowUs);
  // The temperature a reader computes from the scratchpad once a conversion has run.
  double ConvertedValue() const;
  // The next `conversions` conversions end as if the device lost power while
  // converting (a brown-out on a long line, or a starved parasite supply): it
  // comes back with its power-on scratchpad. 0 clears what is left.
  void BrownOut(unsigned conversions) { brownOuts_ = conversions; }
  unsigned BrownOutsLeft() const { return brownOuts_; }

 private:
  enum class Phase { Idle, RomCommand, Search, ReadRom, MatchRom, FunctionCommand, Transmit, Receive, Busy, Done };
  void ReceiveBit(bool bit, std::uint64_t nowUs);
  void BeginRomCommand(std::uint8_t command);
  void TakeMatchRomByte(std::uint8_t byte);
  void BeginFunction(std::uint8_t command, std::uint64_t nowUs);
  void FinishReceive();
  void Settle(std::uint64_t nowUs);  // ends a conversion whose time is up
  void Latch();                      // the conversion result into the scratchpad
  void PowerOn();                    // the scratchpad as the device comes up
  std::int32_t RawReading() const;   // the temperature register for celsius_
  std::uint8_t CountRemain() const;  // DS18S20: the refinement byte for celsius_
  std::uint64_t ConversionUs() const;
  void Transmit(const std::uint8_t* bytes, std::size_t count);

  DeviceKind kind_;
  RomCode rom_;
  double celsius_;
  double conversionScale_ = 1.0;

  // Registers. The EEPROM copies hold TH, TL and configuration across Recall.
  std::array<std::uint8_t, 9> pad_{};
  std::array<std::uint8_t, 3> eeprom_{0x4B, 0x46, 0x7F};
  bool converting_ = false;
  std::uint64_t conversionEndUs_ = 0;
  unsigned brownOuts_ = 0;  // conversions still to end in a loss of power

  // Protocol position.
  Phase phase_ = Phase::Idle;
  std::uint8_t shift_ = 0;     // bits being received
  unsigned bitCount_ = 0;      // bits received or sent in the current unit
  unsigned searchBit_ = 0;     // 0..63
  unsigned searchSlot_ = 0;    // 0: bit, 1: complement, 2: direction
  std::vector<bool> txBits_;   // bits to send, least significant first
  std::size_t txPos_ = 0;      // the next of them
  std::vector<std::uint8_t> rx_;
  std::size_t rxWanted_ = 0;
};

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
};

// The line: the master's adapter and every device attached, wired-AND.
class BusModel {
 public:
  // The echo of `sent` written at `baud`, at time nowUs on a monotonic clock.
  std::uint8_t Echo(std::uint32_t baud, std::uint8_t sent, std::uint64_t nowUs);

  Thermometer& Attach(DeviceKind kind, const RomCode& rom, double celsius);
  void Attach(std::unique_ptr<Device> device);
  bool Detach(const RomCode& rom);
  Thermometer* Find(const RomCode& rom);
  // Thermometer::BrownOut for the device `rom`, or for every one without it.
  // False when no device has that code.
  bool BrownOut(const std::optional<RomCode>& rom, unsigned conversions);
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
