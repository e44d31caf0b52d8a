// Serves the bus model on a pseudo-terminal: every byte the driver writes to
// the slave side goes to the adapter (serial_adapters.h), and what the
// adapter answers comes back on the master side: a passive adapter's echo, a
// DS2480B's responses.
#ifndef OWSIM_LINE_SERVER_H
#define OWSIM_LINE_SERVER_H

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bus_model.h"
#include "echo_queue.h"
#include "reply_output.h"
#include "serial_adapters.h"

namespace owsim {

struct ServerOptions {
  AdapterKind adapter = AdapterKind::Passive;
  unsigned latencyMs = 0;
  SpikeSchedule spikes;  // repeated latency spikes, none by default
  unsigned usbFrameMs = 0;  // a USB adapter's latency timer; 0: no USB packets
  bool noAdapter = false;
  double drop = 0;   // probability that an echo is lost
  double flip = 0;   // probability that an echo comes back with bits flipped
  bool shorted = false;
  bool wireTime = false;  // hold each echo until its frame would have ended on a real line
  bool drift = false;     // temperatures wander slowly around their settings
  bool exitOnEof = false;
  double conversionScale = 1.0;
  std::uint64_t seed = 1;
  std::string logPath;
  std::string linkPath;
};

struct EchoStats {
  std::uint64_t sent = 0;  // replies: a passive adapter's echoes, a DS2480B's responses
  std::uint64_t dropped = 0;
  std::uint64_t flipped = 0;
  std::uint64_t silenced = 0;  // not sent because the adapter was off
  std::uint64_t refused = 0;   // due, but the terminal's full input took no more
};

class LineServer {
 public:
  LineServer(BusModel& bus, SerialAdapter& adapter, const ServerOptions& options);
  ~LineServer();

  // Opens the pseudo-terminal. Empty on success, else why not.
  std::string Open();
  const std::string& SlavePath() const { return slavePath_; }

  // Serves until SIGINT/SIGTERM, a quit line, or (if asked) the end of stdin.
  // Returns the exit status.
  int Run();

  void PrintSummary(std::FILE* out) const;

 private:
  int Serve();
  void TakeBytes();
  // One reply through the faults asked for into the echo queue; cut: the
  // byte cost a parasite part its work. Returns what the log says of it.
  const char* SendReply(AdapterReply reply, bool cut);
  void SendDueEchoes();
  // The terminal's opens and closes: an adapter powered by the port has
  // power while somebody has the terminal open and it is plugged in.
  // WatchOpens: empty on success (or for an adapter that needs no watch),
  // else why the terminal cannot be watched.
  std::string WatchOpens();
  void TakeOpens();
  void UpdatePower();
  bool HandleControl();  // false: quit
  void Obey(const std::string& line);
  // Drift wanders around the temperatures as they are now set.
  void RebaseDrift();
  void Drift();
  // One line per byte taken: its replies (-1 for one that never went out),
  // "--" for none.
  void Log(std::uint32_t baud, std::uint8_t sent, const std::vector<int>& replies, const char* note);
  // A log that cannot be written (a full disk) is told once on standard
  // error and given up; the bus goes on serving.
  void GiveUpLog(int error);
  // Writes out what the log holds and closes it, telling a failure as GiveUpLog does.
  void CloseLog();
  // Round trips: a write whose echoes the client had all taken before its
  // next write (or before the end) is one.
  bool EchoesAllTaken() const;
  void CountRoundTrip();

  BusModel& bus_;
  SerialAdapter& adapter_;
  ServerOptions options_;
  int master_ = -1;
  int slaveKeeper_ = -1;  // our own slave descriptor, so the line never hangs up between users
  int signals_ = -1;
  std::string slavePath_;
  EchoQueue echoQueue_;
  std::vector<std::uint8_t> due_;  // echoes on their way to the terminal, kept to spare an allocation each time
  std::vector<AdapterReply> adapterReplies_;  // of one byte, kept likewise
  std::vector<int> logged_;                   // likewise
  int opens_ = -1;       // inotify on the terminal, for adapters powered by the port
  unsigned openers_ = 0;  // files open on the terminal but our own
  bool powered_ = false;
  std::string controlBuffer_;
  ReplyOutput replies_;
  bool stdinOpen_ = true;
  std::mt19937_64 random_;
  std::FILE* log_ = nullptr;
  std::uint64_t startUs_ = 0;
  std::uint64_t lastDriftUs_ = 0;
  std::vector<double> driftBase_;
  EchoStats echoes_;
  bool writeOutstanding_ = false;  // bytes came since the last round trip counted
  std::uint64_t roundTrips_ = 0;
};

}  // namespace owsim

#endif
