#include "sim_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace wirelink::testing {
namespace {

long long NowMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

}  // namespace

long long SummaryCount(const std::string& summary, const std::string& what) {
  const std::size_t at = summary.find(" " + what);
  if (at == std::string::npos) return -1;
  std::size_t digits = at;
  while (digits > 0 && std::isdigit(static_cast<unsigned char>(summary[digits - 1]))) --digits;
  return digits < at ? std::stoll(summary.substr(digits, at - digits)) : -1;
}

std::string OwsimPath() {
  const char* fromEnv = std::getenv("OWSIM");
  return fromEnv != nullptr ? fromEnv : OWSIM_BINARY;
}

namespace {
// The simulator's niceness where it may have it: ahead of a build or of
// other tests beside it, still behind the system's own work.
constexpr int kHardwareNice = -10;
}  // namespace

SimProcess::SimProcess(const std::vector<std::string>& args) {
  // A simulator that has died must fail a write to its input, not end the test.
  signal(SIGPIPE, SIG_IGN);
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
  const std::string binary = OwsimPath();
  // OWSIM_LATENCY_MS runs a whole suite through a late adapter; a test that
  // sets its own latency comes later on the line and wins.
  std::vector<std::string> all;
  if (const char* latency = std::getenv("OWSIM_LATENCY_MS")) all = {"--latency-ms", latency};
  // OWSIM_USB_FRAME_MS does the same through an adapter that sends its echoes
  // in USB packets when its latency timer runs out; a test that sets its own
  // latency keeps the timing it chose.
  const bool ownLatency = std::find(args.begin(), args.end(), "--latency-ms") != args.end();
  if (const char* frame = std::getenv("OWSIM_USB_FRAME_MS"); frame != nullptr && !ownLatency) {
    all.insert(all.end(), {"--usb-frame-ms", frame});
  }
  all.insert(all.end(), args.begin(), args.end());
  // The tests reach the simulator through a link of a name never used
  // before, not through its terminal's: a terminal's name is handed out
  // again once it closes, and a program that outlives its own test, or opens
  // its port again by name after its simulator was stopped on purpose, must
  // never reach another test's simulator.
  if (std::find(args.begin(), args.end(), "--link") == args.end()) {
    static int made = 0;
    link_ = "/tmp/owsim-e2e-" + std::to_string(getpid()) + "-" + std::to_string(++made);
    unlink(link_.c_str());
    all.insert(all.end(), {"--link", link_});
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(binary.c_str()));
  for (const auto& a : all) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    signal(SIGPIPE, SIG_DFL);  // an ignored signal would stay ignored across exec
    // The simulator stands for hardware, which no load on the host delays:
    // where the test may raise a priority (as root), it runs ahead of the
    // other processes, the program under test among them, as a device would.
    // Elsewhere it keeps the usual one.
    (void)setpriority(PRIO_PROCESS, 0, kHardwareNice);
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  toChild_ = in[1];
  fromChild_ = out[0];
  errFromChild_ = err[0];
  fcntl(errFromChild_, F_SETFL, O_NONBLOCK);
  path_ = ReadLine(5000);
  if (!path_.empty() && !link_.empty()) path_ = link_;
}

SimProcess::~SimProcess() {
  if (pid_ > 0) Stop();
  for (int fd : {toChild_, fromChild_, errFromChild_}) {
    if (fd >= 0) close(fd);
  }
}

std::string SimProcess::ReadLine(int timeoutMs) {
  const long long deadline = NowMs() + timeoutMs;
  for (;;) {
    const auto end = buffer_.find('\n');
    if (end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      return line;
    }
    const long long left = deadline - NowMs();
    if (left <= 0) return {};
    pollfd pfd{fromChild_, POLLIN, 0};
    if (poll(&pfd, 1, static_cast<int>(left)) <= 0) continue;
    char chunk[256];
    const ssize_t n = read(fromChild_, chunk, sizeof chunk);
    if (n <= 0) return {};
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

bool SimProcess::Send(const std::string& line) {
  const std::string text = line + "\n";
  std::size_t done = 0;
  while (done < text.size()) {
    pollfd pfd{toChild_, POLLOUT, 0};
    if (poll(&pfd, 1, 5000) <= 0 || (pfd.revents & POLLOUT) == 0) return false;
    const ssize_t n = write(toChild_, text.data() + done, text.size() - done);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::string SimProcess::Control(const std::string& line) {
  if (!Send(line)) return "error: write";
  for (;;) {
    std::string reply = ReadLine(5000);
    if (reply.empty() || reply.rfind("ok", 0) == 0 || reply.rfind("error", 0) == 0) return reply;
  }
}

void SimProcess::CloseOutput() {
  if (fromChild_ >= 0) close(fromChild_);
  fromChild_ = -1;
}

std::string SimProcess::Stop() {
  std::string err;
  if (pid_ <= 0) return err;
  kill(pid_, SIGTERM);
  // Its standard error reaches end-of-file when it exits: reading it is the
  // bounded wait for the exit.
  const long long deadline = NowMs() + 5000;
  bool killed = false;
  for (;;) {
    const long long left = deadline - NowMs();
    if (left <= 0) {
      kill(pid_, SIGKILL);
      killed = true;
      break;
    }
    pollfd pfd{errFromChild_, POLLIN, 0};
    if (poll(&pfd, 1, static_cast<int>(left)) <= 0) continue;
    char chunk[512];
    const ssize_t n = read(errFromChild_, chunk, sizeof chunk);
    if (n < 0 && errno == EAGAIN) continue;
    if (n <= 0) break;
    err.append(chunk, static_cast<std::size_t>(n));
  }
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  exitStatus_ = killed ? -SIGKILL : WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  char chunk[512];
  ssize_t n;
  while ((n = read(errFromChild_, chunk, sizeof chunk)) > 0) err.append(chunk, static_cast<std::size_t>(n));
  return err;
}

void SimProcess::Kill() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

}  // namespace wirelink::testing
