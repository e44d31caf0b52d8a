// A scripted serial port on a virtual clock: records every call the driver
// makes and answers with scripted echoes, failures, or the bus model's echoes.
// Nothing in it sleeps: waiting moves the virtual clock.
#ifndef WIRELINK_TESTS_FAKE_SERIAL_PORT_H
#define WIRELINK_TESTS_FAKE_SERIAL_PORT_H

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bus_model.h"
#include "ow_interface.h"
#include "serial_port.h"

namespace wirelink::testing {

struct PortEvent {
  enum Kind { Open, Load, Apply, Lines, Purge, Write, Read, Close, Sleep };
  Kind kind;
  std::uint32_t value;  // baud for Apply, byte for Write/Read, ms for Sleep
  std::uint64_t atUs;
  bool operator==(const PortEvent& o) const { return kind == o.kind && value == o.value; }
};

class FakeSerialPort : public SerialPort {
 public:
  static constexpr SerialHandle kHandle = 0x5A;

  // ---- Script ----
  bool openFails = false;
  bool loadFails = false;
  std::function<bool(std::uint32_t baud)> applyOk = [](std::uint32_t) { return true; };
  std::set<std::size_t> failWrites;  // indexes (from 0) of the writes that fail
  std::set<std::size_t> dropEchoes;  // indexes of the writes whose echo is lost
  // One entry per byte written, in order: the echo, or nothing for a lost one.
  // When it runs dry, echoes come from the bus model if there is one, else
  // the port loops every byte back unchanged.
  std::deque<std::optional<std::uint8_t>> script;
  owsim::BusModel* bus = nullptr;
  bool silent = false;          // no echo at all, whatever else is set
  std::uint64_t latencyUs = 0;  // echoes arrive this late, order kept
  std::uint32_t tickBase = 0;   // the tick counter's value at virtual time 0

  // ---- Record ----
  std::vector<PortEvent> events;
  std::string openedName;
  std::uint32_t baud = 0;
  std::uint64_t nowUs = 0;

  std::vector<std::uint8_t> Written() const;
  std::size_t Count(PortEvent::Kind kind) const;
  std::vector<std::uint32_t> Bauds() const;  // every baud rate applied, in order
  void Clear() { events.clear(); }
  // Puts a byte in the input queue, arriving after delayUs.
  void Inject(std::uint8_t value, std::uint64_t delayUs = 0);

  // ---- SerialPort ----
  SerialHandle Open(const char* name) override;
  bool LoadSettings(SerialHandle port) override;
  bool ApplySettings(SerialHandle port, std::uint32_t baud) override;
  void SetControlLines(SerialHandle port) override;
  void PurgeInput(SerialHandle port) override;
  std::uint32_t BytesWaiting(SerialHandle port) override;
  bool WaitForInput(SerialHandle port, std::uint32_t timeoutMs) override;
  bool ReadByte(SerialHandle port, std::uint8_t* value) override;
  bool WriteByte(SerialHandle port, std::uint8_t value) override;
  void Close(SerialHandle port) override;
  std::uint32_t TickMs() override;
  void SleepMs(std::uint32_t ms) override;

 private:
  struct Arrival {
    std::uint64_t atUs;
    std::uint8_t value;
  };
  void Record(PortEvent::Kind kind, std::uint32_t value) { events.push_back({kind, value, nowUs}); }
  std::deque<Arrival> input_;
  std::size_t writes_ = 0;
 public:
  std::size_t WriteCount() const { return writes_; }
 private:
  bool open_ = false;
};

// A test name made of a case's description: letters and digits kept, the rest '_'.
std::string CaseName(const std::string& what);

// Installs a fake as the driver's serial port for the life of a test, and
// restores the driver's state at load afterwards.
class DriverFixtureBase {
 public:
  DriverFixtureBase() { DriverUseSerialPort(&port); }
  ~DriverFixtureBase() { DriverUseSerialPort(nullptr); }
  FakeSerialPort port;
};

}  // namespace wirelink::testing

#endif
