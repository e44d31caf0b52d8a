// What owsim's terminal is connected to: the adapter that takes each byte the
// host writes and answers with the bytes the host reads back. A passive
// adapter echoes each byte as the line shaped it; a DS2480B obeys commands
// and sends response bytes. The server treats both alike: it delays, drops,
// corrupts and logs the replies, whatever made them.
#ifndef OWSIM_SERIAL_ADAPTERS_H
#define OWSIM_SERIAL_ADAPTERS_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "bus_model.h"
#include "ds2480b.h"

namespace owsim {

enum class AdapterKind { Passive, Ds2480b };

// One byte for the host: its value, when the adapter has sent it, and how
// long its frame lasts on the wire (for --wire-time).
struct AdapterReply {
  std::uint8_t value;
  std::uint64_t dueUs;
  std::uint64_t frameUs;
};

class SerialAdapter {
 public:
  virtual ~SerialAdapter() = default;

  // A byte the host wrote at hostBaud, taken at nowUs: the replies it makes,
  // appended in order.
  virtual void Take(std::uint8_t sent, std::uint32_t hostBaud, std::uint64_t nowUs,
                    std::vector<AdapterReply>* replies) = 0;

  // True: the adapter draws its supply from the port, as the DS9097U does
  // from DTR and RTS, so that it has power only while the host has the
  // terminal open (and the adapter is plugged in).
  virtual bool PoweredByPort() const { return false; }
  virtual void SetPowered(bool /*powered*/, std::uint64_t /*nowUs*/) {}

  // A new write from the host begins; repliesOwed: the host has not been
  // handed all the replies to the writes before it.
  virtual void BeginWrite(bool /*repliesOwed*/) {}

  // What the log's header calls a reply, and the summary calls them.
  virtual const char* ReplyName() const = 0;
  virtual const char* ReplyNamePlural() const = 0;
  // Bytes taken and changes of the host's rate between them.
  virtual std::uint64_t BytesTaken() const = 0;
  virtual std::uint64_t SpeedSwitches() const = 0;
  // The adapter's own lines of the summary at exit; repliesOwed as above.
  virtual void PrintSummary(std::FILE* /*out*/, bool /*repliesOwed*/) const {}
};

// The adapter --adapter asks for, on `bus`.
std::unique_ptr<SerialAdapter> MakeSerialAdapter(AdapterKind kind, BusModel& bus);

}  // namespace owsim

#endif
