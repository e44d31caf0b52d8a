// The port inspector on Linux. Every question is answered from files the
// system keeps (/proc, /sys, the lock directories, the user database); an
// answer the system will not give is reported as unknown, never guessed.
#include <dirent.h>
#include <glob.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "port_inspect.h"

namespace owtool {
namespace {

// Lock files and /proc entries are small; a larger file is not what we look for.
constexpr std::size_t kLongestSmallFile = 4096;

std::string BaseName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file's text, or nothing when it cannot be read.
std::optional<std::string> ReadSmallFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::string text(kLongestSmallFile, '\0');
  file.read(&text[0], static_cast<std::streamsize>(text.size()));
  if (file.bad()) return std::nullopt;
  text.resize(static_cast<std::size_t>(file.gcount()));
  return text;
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
};

}  // namespace

std::unique_ptr<PortInspector> MakeSystemPortInspector() { return std::make_unique<SystemPortInspector>(); }

}  // namespace owtool
