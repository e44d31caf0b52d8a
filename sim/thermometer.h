// A 1-Wire slave on the simulated line, and the thermometers: their ROM and
// function commands, their scratchpad, EEPROM and timing, as their part's row
// (parts.h) describes them.
#ifndef OWSIM_THERMOMETER_H
#define OWSIM_THERMOMETER_H

#include <array>
#include <cstdint>
#include <vector>

#include "parts.h"
#include "rom_codes.h"

namespace owsim {

// One 1-Wire slave. The bus calls it once per reset and twice per time slot:
// Drive() at the falling edge (true: it holds the line low to send a 0), then
// Sample() with the line level at its sampling point.
class Device {
 public:
  virtual ~Device() = default;
  virtual const RomCode& Rom() const = 0;
  // A reset pulse; true: the device answers it with a presence pulse.
  virtual bool Reset(std::uint64_t nowUs) = 0;
  virtual bool Drive(std::uint64_t nowUs) = 0;
  virtual void Sample(bool lineHigh, std::uint64_t nowUs) = 0;

  // Parasite power: the device draws its supply from the line, so that the
  // bus tells it (SupplyCut) whenever the line stops powering it. Returns how
  // many pieces of work in progress (a conversion, an EEPROM write) it lost.
  virtual bool ParasitePowered() const { return false; }
  virtual unsigned SupplyCut(std::uint64_t /*nowUs*/) { return 0; }
  // True: the device holds the line low whatever anyone sends.
  virtual bool HoldsLineLow() const { return false; }
};

// How the devices are wired and what they sense beside their temperature.
enum class ThermocoupleFault { None, Open, ShortToGround, ShortToVdd };
struct DeviceOptions {
  bool parasite = false;      // powered from the data line, its VDD pin grounded
  unsigned address = 0;       // DS1825, MAX31850: the address pins AD3..AD0
  double coldJunction = 25.0; // MAX31850: its own temperature
  ThermocoupleFault fault = ThermocoupleFault::None;  // MAX31850
};

// How a brown-out during a conversion ends: the part lost power and comes
// back with its power-up scratchpad, or it kept running and the conversion
// left 0x07FF (on parts known to; the others come back as from power-up).
enum class BrownOutEnding { PowerUp, Unfinished07FF };

// What parasite power did to a device's work.
struct SupplyLog {
  std::uint64_t conversionsCompleted = 0;
  std::uint64_t conversionsLost = 0;  // the line went low while it converted
  std::uint64_t copiesCompleted = 0;  // Copy Scratchpad's EEPROM writes
  std::uint64_t copiesLost = 0;
};

// A thermometer of any of the parts, with its ROM and function commands.
class Thermometer : public Device {
 public:
  Thermometer(DeviceKind kind, const RomCode& rom, double celsius, const DeviceOptions& options = {});

  const RomCode& Rom() const override { return rom_; }
  bool Reset(std::uint64_t nowUs) override;
  bool Drive(std::uint64_t nowUs) override;
  void Sample(bool lineHigh, std::uint64_t nowUs) override;
  bool ParasitePowered() const override { return options_.parasite; }
  unsigned SupplyCut(std::uint64_t nowUs) override;
  bool HoldsLineLow() const override;

  DeviceKind Kind() const { return part_->kind; }
  const DeviceOptions& Options() const { return options_; }
  void SetTemperature(double celsius) { celsius_ = celsius; }
  double Temperature() const { return celsius_; }
  // 0 makes conversions and EEPROM writes end at once (fast tests); otherwise
  // the data sheet's times.
  void SetConversionScale(double scale) { conversionScale_ = scale; }
  // The nine scratchpad bytes as the device would send them now.
  std::array<std::uint8_t, 9> Scratchpad(std::uint64_t nowUs);
  // The temperature a reader computes from the scratchpad once a conversion
  // has run: the thermocouple's, on a MAX31850.
  double ConvertedValue() const;
  // The next `conversions` conversions end as if the device browned out while
  // converting (a long line, or a starved parasite supply). 0 clears what is left.
  void BrownOut(unsigned conversions, BrownOutEnding ending = BrownOutEnding::PowerUp) {
    brownOuts_ = conversions;
    brownOutEnding_ = ending;
  }
  unsigned BrownOutsLeft() const { return brownOuts_; }
  const SupplyLog& Supply() const { return supply_; }

 private:
  enum class Phase {
    Idle, RomCommand, Search, ReadRom, MatchRom, FunctionCommand, Transmit, Receive, Busy, PowerSupply, Done
  };
  bool Unpowered() const;  // on parasite power, a part that does not work there
  void ReceiveBit(bool bit, std::uint64_t nowUs);
  void BeginRomCommand(std::uint8_t command);
  void TakeMatchRomByte(std::uint8_t byte);
  void BeginFunction(std::uint8_t command, std::uint64_t nowUs);
  void TakeWrittenByte(std::uint8_t byte);
  void Settle(std::uint64_t nowUs);  // ends a conversion or EEPROM write whose time is up
  void Latch();                      // the conversion result into the scratchpad
  void PowerUp();                    // the scratchpad as the device comes up
  std::uint8_t ConfigurationFrom(std::uint8_t value) const;
  int Resolution() const;
  std::int32_t RawReading() const;   // the temperature register for celsius_
  std::uint8_t CountRemain() const;  // DS18S20: the refinement byte for celsius_
  std::uint64_t ConversionUs() const;
  std::uint64_t CopyUs() const;
  void Transmit(const std::uint8_t* bytes, std::size_t count);

  const Part* part_;
  RomCode rom_;
  double celsius_;
  DeviceOptions options_;
  double conversionScale_ = 1.0;

  // Registers. The EEPROM copies hold TH, TL and configuration across Recall.
  std::array<std::uint8_t, 9> pad_{};
  std::array<std::uint8_t, 3> eeprom_{};
  bool converting_ = false;
  std::uint64_t conversionEndUs_ = 0;
  bool copying_ = false;  // Copy Scratchpad's EEPROM write under way
  std::uint64_t copyEndUs_ = 0;
  std::array<std::uint8_t, 3> copied_{};  // what it writes
  unsigned brownOuts_ = 0;  // conversions still to end in a brown-out
  BrownOutEnding brownOutEnding_ = BrownOutEnding::PowerUp;
  SupplyLog supply_;

  // Protocol position.
  Phase phase_ = Phase::Idle;
  std::uint8_t shift_ = 0;     // bits being received
  unsigned bitCount_ = 0;      // bits received or sent in the current unit
  unsigned searchBit_ = 0;     // 0..63
  unsigned searchSlot_ = 0;    // 0: bit, 1: complement, 2: direction
  std::vector<bool> txBits_;   // bits to send, least significant first
  std::size_t txPos_ = 0;      // the next of them
  std::vector<std::uint8_t> rx_;
};

}  // namespace owsim

#endif
