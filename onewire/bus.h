// The seams between a program's bus decisions and the outside world: the
// 1-Wire bus (the wirelink exports) and the passing of time (clocks, sleeps,
// signals). Each program plugs in the real ones; tests plug in scripted ones.
#ifndef ONEWIRE_BUS_H
#define ONEWIRE_BUS_H

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "wirelink.h"

namespace onewire {

// The adapter behind an open port, as the driver found it (OWAdapter).
enum class Adapter { None, Passive, Ds2480b };

class Bus {
 public:
  virtual ~Bus() = default;
  // OWOpen. On failure *systemError receives errno (0 when the system left none).
  virtual bool Open(const char* port, int* systemError) = 0;
  virtual void Close() = 0;
  virtual bool Reset() = 0;                         // OWReset
  virtual bool Send(std::uint8_t value) = 0;        // OWSend
  virtual bool Receive(std::uint8_t* value) = 0;    // OWResive
  virtual bool FindFirst(SearchState* state) = 0;   // OWFindFirst
  virtual bool FindNext(SearchState* state) = 0;    // OWFindNext
  virtual std::int32_t TakeLastError() = 0;         // OWGetLastError
  // OWAdapter. A bus that cannot say is taken for a passive adapter, the
  // kind whose limits (one pull-up resistor, no strong pull-up) are the
  // safe assumption.
  virtual Adapter AdapterKind() { return Adapter::Passive; }
  // OWAdapterRevision: a DS2480B's chip revision from its last reset
  // response; 0 where there is none to tell.
  virtual int AdapterRevision() { return 0; }

  // Writes `writes` in write slots, then reads readCount bytes into reads, as
  // one exchange where the bus can (the wirelink exports: one OWBlock, a
  // single round trip through a USB adapter); here, a Send per byte written
  // and a Receive per byte read. False when it failed; *completed then says
  // how many bytes went through before it (0 when the exchange failed as a
  // whole), and TakeLastError why.
  virtual bool Exchange(const std::uint8_t* writes, std::size_t writeCount, std::uint8_t* reads,
                        std::size_t readCount, std::size_t* completed);
};

class Pacer {
 public:
  virtual ~Pacer() = default;
  virtual std::uint64_t NowMs() = 0;  // a monotonic clock
  // The same clock in microseconds, for timing single exchanges.
  virtual std::uint64_t NowUs() { return NowMs() * 1000u; }
  virtual std::time_t WallTime() = 0;
  // Sleeps for ms, or less when a stop is asked for. False when a stop was asked for.
  virtual bool SleepMs(std::uint32_t ms) = 0;
  virtual bool StopRequested() = 0;
};

// The wirelink exports. The driver's first calls, a byte at a time (OWSend
// and OWResive): what a program that keeps to them (heatview) links, and
// nothing else of the driver.
class WirelinkBus : public Bus {
 public:
  bool Open(const char* port, int* systemError) override;
  void Close() override;
  bool Reset() override;
  bool Send(std::uint8_t value) override;
  bool Receive(std::uint8_t* value) override;
  bool FindFirst(SearchState* state) override;
  bool FindNext(SearchState* state) override;
  std::int32_t TakeLastError() override;
};

// The same with the later exports: exchanges in blocks (OWBlock, one round
// trip through a USB adapter) and the adapter's kind and revision (OWAdapter,
// OWAdapterRevision). A file of
// its own, so that a program linking only WirelinkBus imports none of them.
class WirelinkBlockBus final : public WirelinkBus {
 public:
  Adapter AdapterKind() override;
  int AdapterRevision() override;
  bool Exchange(const std::uint8_t* writes, std::size_t writeCount, std::uint8_t* reads, std::size_t readCount,
                std::size_t* completed) override;
};

}  // namespace onewire

#endif
