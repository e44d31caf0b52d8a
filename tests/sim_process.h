// Runs the bus simulator as a child process for end-to-end tests: its
// pseudo-terminal path, its control lines, and its summary at exit.
#ifndef WIRELINK_TESTS_SIM_PROCESS_H
#define WIRELINK_TESTS_SIM_PROCESS_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace wirelink::testing {

class SimProcess {
 public:
  // Starts owsim with these arguments and waits (bounded) for its path.
  explicit SimProcess(const std::vector<std::string>& args);
  ~SimProcess();
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  bool Started() const { return !path_.empty(); }
  // The simulator's port: a link of a name of its own to its terminal
  // (unless the test gave a --link), which owsim removes at its exit.
  const std::string& Path() const { return path_; }

  // Sends one control line and returns the simulator's last reply line
  // ("ok", "ok ROM", "error: ...").
  std::string Control(const std::string& line);
  // Sends one control line and leaves its reply unread; false when the
  // simulator's input did not take it within 5 s.
  bool Send(const std::string& line);

  // The read end of its standard output, for tests that leave it unread;
  // CloseOutput() makes its writes there fail with EPIPE.
  int OutputFd() const { return fromChild_; }
  void CloseOutput();
  pid_t Pid() const { return pid_; }

  // Ends it with SIGTERM (SIGKILL after 5 s) and returns what it wrote to
  // standard error.
  std::string Stop();
  // After Stop(): its exit code, or minus the signal that ended it (-9 when
  // SIGTERM did not).
  int ExitStatus() const { return exitStatus_; }
  // Ends it with SIGKILL, as when an adapter is pulled: no goodbye.
  void Kill();

 private:
  std::string ReadLine(int timeoutMs);
  pid_t pid_ = -1;
  int toChild_ = -1;
  int fromChild_ = -1;
  int errFromChild_ = -1;
  int exitStatus_ = -1;
  std::string path_;
  std::string link_;  // the link made for the test, if it gave none
  std::string buffer_;
};

// Where the built programs are.
std::string OwsimPath();

// The count before `what` in the simulator's summary ("... 12 lost to
// overrun"); -1 if absent.
long long SummaryCount(const std::string& summary, const std::string& what);

}  // namespace wirelink::testing

#endif
