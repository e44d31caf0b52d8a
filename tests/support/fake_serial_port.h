// A scripted serial port on a virtual clock: records every call the driver
// makes and answers with scripted echoes, failures, or the bus model's echoes.
// Nothing in it sleeps: waiting moves the virtual clock.
#ifndef WIRELINK_TESTS_FAKE_SERIAL_PORT_H
#define WIRELINK_TESTS_FAKE_SERIAL_PORT_H

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bus_model.h"
#include "serial_link.h"
#include "serial_port.h"

namespace wirelink::testing {

struct PortEvent {
  enum Kind { Open, Load, Apply, Timeouts, Lines, Purge, Write, Read, Restore, Close };
  Kind kind;
  std::uint32_t value;  // baud for Apply, byte for Write/Read, read time-out ms for Timeouts
  std::uint64_t atUs;
  bool operator==(const PortEvent& o) const { return kind == o.kind && value == o.value; }
};

class FakeSerialPort : public SerialPort {
 public:
  static constexpr SerialHandle kHandle = 0x5A;

  // ---- Script ----
  bool openFails = false;
  bool loadFails = false;
  bool timeoutsFail = false;
  std::function<bool(std::uint32_t baud)> applyOk = [](std::uint32_t) { return true; };
  std::set<std::size_t> failWrites;  // indexes (from 0) of the writes that fail
  std::set<std::size_t> dropEchoes;  // indexes of the writes whose echo is lost
  // Writes whose echo comes this much later than the others (a latency
  // spike); the echoes after it keep their order and queue up behind it.
  std::map<std::size_t, std::uint64_t> delayEchoes;
  // Latency spikes: the echo of a byte written in [fromUs, toUs) comes
  // latencyUs late instead of the usual latency.
  struct Spike {
    std::uint64_t fromUs, toUs, latencyUs;
  };
  std::vector<Spike> spikes;
  // A port that sends on its own: a byte of this value every this many us,
  // from the moment it is set, for ever (0: never).
  std::uint64_t streamEveryUs = 0;
  std::uint8_t streamByte = 0x3C;
  bool readFails = false;  // every read fails at once, as on a port pulled out
  // One entry per byte written, in order: the echo, or nothing for a lost one.
  // When it runs dry, echoes come from the bus model if there is one, else
  // the port loops every byte back unchanged.
  std::deque<std::optional<std::uint8_t>> script;
  owsim::BusModel* bus = nullptr;
  // An active adapter behind the port, in place of echoes once the script
  // has run dry: it takes each byte written at the port's rate and time,
  // and answers with bytes that arrive when it says (none, one or more).
  struct Reply {
    std::uint8_t value;
    std::uint64_t atUs;
  };
  std::function<void(std::uint8_t sent, std::uint32_t baud, std::uint64_t nowUs, std::vector<Reply>* replies)> chip;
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
  // The time-outs the driver set last, and whether the port's own are back.
  std::uint32_t readTimeoutMs = 0;
  std::uint32_t writeTimeoutMs = 0;
  bool restored = false;
  std::size_t readCalls = 0;  // every ReadByte, waiting or not: the wake-ups a real port would cost
  std::size_t writeCalls = 0;  // every WriteBytes, however many bytes it carried
  std::size_t blockingReads = 0;  // ReadByte calls that found no byte waiting and had to wait

  // ---- SerialPort ----
  SerialHandle Open(const char* name) override;
  bool LoadSettings(SerialHandle port) override;
  bool ApplySettings(SerialHandle port, std::uint32_t baud) override;
  bool SetTimeouts(SerialHandle port, std::uint32_t readMs, std::uint32_t writeMs) override;
  void SetControlLines(SerialHandle port) override;
  void PurgeInput(SerialHandle port) override;
  std::uint32_t BytesWaiting(SerialHandle port) override;
  SerialRead ReadByte(SerialHandle port, std::uint8_t* value) override;
  // Each byte is one Write event, scripted as if written alone; the first
  // that fails ends the call.
  std::uint32_t WriteBytes(SerialHandle port, const std::uint8_t* data, std::uint32_t count) override;
  void RestoreSettings(SerialHandle port) override;
  void Close(SerialHandle port) override;
  std::uint32_t TickMs() override;

 private:
  struct Arrival {
    std::uint64_t atUs;
    std::uint8_t value;
  };
  void Record(PortEvent::Kind kind, std::uint32_t value) { events.push_back({kind, value, nowUs}); }
  // The stream's bytes that arrive by `untilUs`, merged into the input queue.
  void Stream(std::uint64_t untilUs);
  bool WriteOne(SerialHandle port, std::uint8_t value);
  std::deque<Arrival> input_;
  std::uint64_t streamNextUs_ = 0;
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
