// What the system knows about a serial port beyond whether it opens: the
// device behind a symbolic link, who holds it, who may use it, how long a
// USB adapter holds its bytes back, and what the port sends when listened
// to. The doctor asks; the program plugs in the system's answers and tests
// plug in made-up ones.
#ifndef OWTOOL_PORT_INSPECT_H
#define OWTOOL_PORT_INSPECT_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace owtool {

struct PortHolder {
  int pid = 0;
  std::string command;  // the process's command name, empty when unreadable
};

// A UUCP lock file: the convention by which terminal programs (minicom,
// cu) mark a port as theirs.
struct PortLockFile {
  std::string path;
  int pid = 0;        // 0 when the file names none that can be read
  bool alive = true;  // false when no such process runs: the lock is stale
};

struct PortGroup {
  std::string name;            // the device file's group, e.g. "dialout"
  bool activeNow = false;      // this process runs with the group
  bool listedForUser = false;  // the user database gives the user the group
};

struct LatencyTimer {
  std::string path;  // the file that holds it, for the advice to write to
  int ms = 0;
};

// What a port sent while it was listened to, with nothing sent to it.
struct PortTraffic {
  std::vector<std::uint8_t> unasked;
};

// The most bytes kept of PortTraffic: enough to show what the port sends.
inline constexpr std::size_t kMostTrafficBytes = 64;

class PortInspector {
 public:
  virtual ~PortInspector() = default;
  // The device behind the port's symbolic links; the port as given when
  // it cannot be resolved.
  virtual std::string RealPath(const std::string& port) = 0;
  // The processes that have realPath open; empty when none is visible (an
  // unprivileged user sees only their own).
  virtual std::vector<PortHolder> Holders(const std::string& realPath) = 0;
  // The lock file for realPath; nothing when there is none.
  virtual std::optional<PortLockFile> LockFile(const std::string& realPath) = 0;
  // The device file's group and the user's standing in it; nothing when
  // the file or its group cannot be read.
  virtual std::optional<PortGroup> Group(const std::string& realPath) = 0;
  // The USB serial adapter's latency timer; nothing for a port that has none.
  virtual std::optional<LatencyTimer> Latency(const std::string& realPath) = 0;
  // Serial ports that exist, stable names (by-id) first.
  virtual std::vector<std::string> CandidatePorts() = 0;
  // Whether anything by that name is there; a link that leads nowhere is not.
  virtual bool Exists(const std::string& path) = 0;
  // Opens the port as the driver does (exclusively; raw, 8N1, 9600 baud, no
  // flow control), listens for listenMs with nothing sent, then puts the
  // port's settings back and closes it, keeping the first kMostTrafficBytes
  // bytes. Nothing when the port cannot be opened or set up so (the driver's
  // open then says why), or held by another.
  virtual std::optional<PortTraffic> Listen(const std::string& port, std::uint32_t listenMs) = 0;
};

// The system's answers, from /proc, /sys, the lock directories and the user database.
std::unique_ptr<PortInspector> MakeSystemPortInspector();

}  // namespace owtool

#endif
