// The port inspector on Linux. Every question is answered from files the
// system keeps (/proc, /sys, the lock directories, the user database), or
// by the port itself when listened to; an answer the system will not give
// is reported as unknown, never guessed.
#include <dirent.h>
#include <fcntl.h>
#include <glob.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "port_inspect.h"
#include "small_file.h"

namespace owtool {
namespace {

// Lock files and /proc entries are small; a larger file is not what we look for.
constexpr std::size_t kLongestSmallFile = 4096;

std::string BaseName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file's text, or nothing when it cannot be read. The lock directories
// are writable by all: a FIFO put there in a lock file's name must not hold
// the doctor, which reads only regular files.
std::optional<std::string> ReadSmallFile(const std::string& path) {
  onewire::SmallFile file = onewire::ReadSmallFile(path, kLongestSmallFile);
  if (file.trouble != onewire::FileTrouble::None) return std::nullopt;
  return std::move(file.text);
}

// A decimal number at the start of text after blanks; nothing for anything else.
std::optional<long> LeadingNumber(const std::string& text) {
  const char* start = text.c_str();
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(start, &end, 10);
  if (end == start || errno != 0) return std::nullopt;
  return value;
}

// The target of a symbolic link, empty when it is none or cannot be read.
std::string LinkTarget(const std::string& path) {
  char target[PATH_MAX];
  const ssize_t length = readlink(path.c_str(), target, sizeof target);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target) return "";
  return std::string(target, static_cast<std::size_t>(length));
}

// Whether a process's descriptor directory holds realPath; false when it
// cannot be read (the process ended, or belongs to another user).
bool HoldsFile(const std::string& fdDirectory, const std::string& realPath) {
  DIR* fds = opendir(fdDirectory.c_str());
  if (fds == nullptr) return false;
  bool holds = false;
  while (const dirent* entry = readdir(fds)) {
    if (entry->d_name[0] == '.') continue;
    if (LinkTarget(fdDirectory + "/" + entry->d_name) == realPath) {
      holds = true;
      break;
    }
  }
  closedir(fds);
  return holds;
}

bool ProcessRuns(int pid) {
  // EPERM: it runs, as another user.
  return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM);
}

// Whether this process runs with the group; false when the list cannot be read.
bool InGroupList(gid_t group) {
  if (getegid() == group) return true;
  const int count = getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  const int filled = getgroups(count, groups.data());
  for (int i = 0; i < filled; ++i) {
    if (groups[static_cast<std::size_t>(i)] == group) return true;
  }
  return false;
}

// Whether the user database puts this user in the group; false when the user is unknown to it.
bool UserDatabaseGives(const group& entry) {
  const passwd* user = getpwuid(geteuid());
  if (user == nullptr) return false;
  if (user->pw_gid == entry.gr_gid) return true;
  for (char** member = entry.gr_mem; member != nullptr && *member != nullptr; ++member) {
    if (std::strcmp(*member, user->pw_name) == 0) return true;
  }
  return false;
}

std::uint64_t MonotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
}

// A serial port opened raw to be listened to, and given back as it was
// found: its settings and its exclusivity are put back at the end.
class ListeningPort {
 public:
  ListeningPort() = default;
  ListeningPort(const ListeningPort&) = delete;
  ListeningPort& operator=(const ListeningPort&) = delete;
  ~ListeningPort() {
    if (fd_ < 0) return;
    if (loaded_) tcsetattr(fd_, TCSANOW, &saved_);
    if (madeExclusive_) ioctl(fd_, TIOCNXCL);
    close(fd_);
  }

  // Opens path as the driver does: without blocking on the modem lines,
  // locked against other users (a port held by another program is left
  // alone), at 9600 baud, 8N1, with no flow control. False when any step fails.
  bool Open(const std::string& path) {
    fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0 || flock(fd_, LOCK_EX | LOCK_NB) != 0) return false;
    int exclusive = 0;
    if (ioctl(fd_, TIOCGEXCL, &exclusive) == 0 && exclusive == 0 && ioctl(fd_, TIOCEXCL) == 0) madeExclusive_ = true;
    if (tcgetattr(fd_, &saved_) != 0) return false;
    loaded_ = true;
    termios raw = saved_;
    cfmakeraw(&raw);
    raw.c_cflag |= CLOCAL | CREAD;
    raw.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    if (cfsetispeed(&raw, B9600) != 0 || cfsetospeed(&raw, B9600) != 0) return false;
    if (tcsetattr(fd_, TCSANOW, &raw) != 0) return false;
    // What came before the port was ours says nothing of what it does now.
    tcflush(fd_, TCIFLUSH);
    return true;
  }

  // Takes what arrives into *into (its first kMostTrafficBytes bytes kept)
  // until deadlineMs. False when the port failed.
  bool Take(std::uint64_t deadlineMs, std::vector<std::uint8_t>* into) {
    for (std::uint64_t now = MonotonicMs(); now < deadlineMs; now = MonotonicMs()) {
      pollfd ready{fd_, POLLIN, 0};
      const int polled = poll(&ready, 1, static_cast<int>(deadlineMs - now));
      if (polled < 0 && errno == EINTR) continue;
      if (polled < 0 || (ready.revents & (POLLERR | POLLNVAL)) != 0) return false;
      if (polled == 0) continue;
      std::uint8_t buffer[256];
      const ssize_t got = read(fd_, buffer, sizeof buffer);
      if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (got <= 0) return false;
      for (ssize_t i = 0; i < got && into->size() < kMostTrafficBytes; ++i) into->push_back(buffer[i]);
    }
    return true;
  }

 private:
  int fd_ = -1;
  termios saved_{};
  bool loaded_ = false;
  bool madeExclusive_ = false;
};

class SystemPortInspector final : public PortInspector {
 public:
  std::string RealPath(const std::string& port) override {
    char resolved[PATH_MAX];
    return realpath(port.c_str(), resolved) != nullptr ? std::string(resolved) : port;
  }

  std::vector<PortHolder> Holders(const std::string& realPath) override {
    std::vector<PortHolder> holders;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return holders;
    while (const dirent* entry = readdir(proc)) {
      const std::string name = entry->d_name;
      if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
      if (!HoldsFile("/proc/" + name + "/fd", realPath)) continue;
      PortHolder holder;
      holder.pid = std::atoi(name.c_str());
      if (const auto comm = ReadSmallFile("/proc/" + name + "/comm")) {
        holder.command = comm->substr(0, comm->find('\n'));
      }
      holders.push_back(holder);
    }
    closedir(proc);
    return holders;
  }

  std::optional<PortLockFile> LockFile(const std::string& realPath) override {
    // /var/lock is often a link to /run/lock; the first file found is the one.
    for (const char* directory : {"/var/lock/", "/run/lock/"}) {
      PortLockFile lock;
      lock.path = std::string(directory) + "LCK.." + BaseName(realPath);
      const auto text = ReadSmallFile(lock.path);
      if (!text) continue;
      // The usual form is the PID in ASCII; old programs wrote it as a binary int.
      if (const auto pid = LeadingNumber(*text); pid && *pid > 0 && *pid <= INT_MAX) {
        lock.pid = static_cast<int>(*pid);
      } else if (text->size() == sizeof(int)) {
        std::memcpy(&lock.pid, text->data(), sizeof(int));
        if (lock.pid < 0) lock.pid = 0;
      }
      lock.alive = lock.pid == 0 || ProcessRuns(lock.pid);
      return lock;
    }
    return std::nullopt;
  }

  std::optional<PortGroup> Group(const std::string& realPath) override {
    struct stat status {};
    if (stat(realPath.c_str(), &status) != 0) return std::nullopt;
    const group* entry = getgrgid(status.st_gid);
    if (entry == nullptr) return std::nullopt;
    PortGroup result;
    result.name = entry->gr_name;
    result.listedForUser = UserDatabaseGives(*entry);
    result.activeNow = InGroupList(status.st_gid);
    return result;
  }

  std::optional<LatencyTimer> Latency(const std::string& realPath) override {
    LatencyTimer timer;
    timer.path = "/sys/bus/usb-serial/devices/" + BaseName(realPath) + "/latency_timer";
    const auto text = ReadSmallFile(timer.path);
    if (!text) return std::nullopt;
    const auto ms = LeadingNumber(*text);
    if (!ms || *ms < 0 || *ms > INT_MAX) return std::nullopt;
    timer.ms = static_cast<int>(*ms);
    return timer;
  }

  std::vector<std::string> CandidatePorts() override {
    std::vector<std::string> ports;
    for (const char* pattern : {"/dev/serial/by-id/*", "/dev/ttyUSB*", "/dev/ttyACM*"}) {
      glob_t found{};
      if (glob(pattern, 0, nullptr, &found) == 0) {
        for (std::size_t i = 0; i < found.gl_pathc; ++i) ports.emplace_back(found.gl_pathv[i]);
      }
      globfree(&found);
    }
    return ports;
  }

  bool Exists(const std::string& path) override {
    struct stat status {};
    return stat(path.c_str(), &status) == 0;
  }

  std::optional<PortTraffic> Listen(const std::string& port, std::uint32_t listenMs) override {
    ListeningPort line;
    if (!line.Open(port)) return std::nullopt;
    PortTraffic traffic;
    line.Take(MonotonicMs() + listenMs, &traffic.unasked);
    return traffic;
  }
};

}  // namespace

std::unique_ptr<PortInspector> MakeSystemPortInspector() { return std::make_unique<SystemPortInspector>(); }

}  // namespace owtool
