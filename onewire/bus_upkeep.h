// What keeps a bus in use over a long run: a port opened again after it was
// lost, and a search repeated on a schedule. The mechanism is shared; how
// often each happens is every program's own policy.
#ifndef ONEWIRE_BUS_UPKEEP_H
#define ONEWIRE_BUS_UPKEEP_H

#include <cstdint>
#include <string>

#include "bus.h"

namespace onewire {

// The port of a program that outlives a pulled adapter: tries to open it
// again no sooner than reopenEveryMs after the last try.
class PortKeeper {
 public:
  PortKeeper(Bus& bus, Pacer& pacer, std::string port, std::uint64_t reopenEveryMs);

  // Opens the port now. False when it would not open; LastDriverError and
  // LastSystemError then say why.
  bool Open();
  // The port failed under us: closed at once, so that the driver is free for
  // the reopen and the system can give the device's name to the adapter when
  // it comes back.
  void Lost();
  // The adapter gave no echo through a whole round though the port is
  // there: closed and opened again at once, so that the driver finds out
  // anew which adapter is behind it (a DS2480B whose first answers were late
  // or lost was taken for a passive adapter). False when it would not open:
  // the port then counts as lost, LastDriverError and LastSystemError say why.
  bool OpenAgain();
  // Opens the port again when reopenEveryMs have passed since the last try.
  // True when it is open now (also when it never closed).
  bool ReopenIfDue();
  // Waits out the period between tries until the port opens. False when a
  // stop came first; the port is then closed.
  bool ReopenWhenBack();
  // Closes the port for good, if it is open.
  void Close();

  bool IsOpen() const { return open_; }
  // It was open once and then failed; it may be open again by now.
  bool WasLost() const { return lost_; }
  const std::string& Port() const { return port_; }
  std::int32_t LastDriverError() const { return driverError_; }
  int LastSystemError() const { return systemError_; }

 private:
  bool TryOpen();

  Bus& bus_;
  Pacer& pacer_;
  const std::string port_;
  const std::uint64_t reopenEveryMs_;
  bool open_ = false;
  bool lost_ = false;
  bool tried_ = false;
  std::uint64_t lastTryMs_ = 0;
  std::int32_t driverError_ = 0;
  int systemError_ = 0;
};

// When the bus is to be searched next: at once when asked for (at the start,
// after a failed read or a reopen), otherwise everyMs after the last search.
class SearchSchedule {
 public:
  explicit SearchSchedule(std::uint64_t everyMs) : everyMs_(everyMs) {}

  bool Due(std::uint64_t nowMs) const { return asked_ || nowMs - lastMs_ >= everyMs_; }
  void AskFor() { asked_ = true; }
  // A search ran at nowMs; `again`: what it found wants another at the next chance.
  void Searched(std::uint64_t nowMs, bool again) {
    lastMs_ = nowMs;
    asked_ = again;
  }

 private:
  const std::uint64_t everyMs_;
  bool asked_ = true;
  std::uint64_t lastMs_ = 0;
};

}  // namespace onewire

#endif
