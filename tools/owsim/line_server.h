// Serves the bus model on a pseudo-terminal: every byte the driver writes to
// the slave side is answered on the master side with its echo.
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

namespace owsim {

struct ServerOptions {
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
  std::uint64_t sent = 0;
  std::uint64_t dropped = 0;
  std::uint64_t flipped = 0;
  std::uint64_t silenced = 0;  // not sent because the adapter was off
  std::uint64_t refused = 0;   // due, but the terminal's full input took no more
};

class LineServer {
 public:
  LineServer(BusModel& bus, const ServerOptions& options);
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
  void SendDueEchoes();
  bool HandleControl();  // false: quit
  void Obey(const std::string& line);
  // Drift wanders around the temperatures as they are now set.
  void RebaseDrift();
  void Drift();
  void Log(std::uint32_t baud, std::uint8_t sent, int echo, const char* note);
  // A log that cannot be written (a full disk) is told once on standard
  // error and given up; the bus goes on serving.
  void GiveUpLog(int error);
  // Writes out what the log holds and closes it, telling a failure as GiveUpLog does.
  void CloseLog();

  BusModel& bus_;
  ServerOptions options_;
  int master_ = -1;
  int slaveKeeper_ = -1;  // our own slave descriptor, so the line never hangs up between users
  int signals_ = -1;
  std::string slavePath_;
  EchoQueue echoQueue_;
  std::vector<std::uint8_t> due_;  // echoes on their way to the terminal, kept to spare an allocation each time
  std::string controlBuffer_;
  ReplyOutput replies_;
  bool stdinOpen_ = true;
  std::mt19937_64 random_;
  std::FILE* log_ = nullptr;
  std::uint64_t startUs_ = 0;
  std::uint64_t lastDriftUs_ = 0;
  std::vector<double> driftBase_;
  EchoStats echoes_;
};

}  // namespace owsim

#endif
