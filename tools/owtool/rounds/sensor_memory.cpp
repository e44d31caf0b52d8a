#include "sensor_memory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "small_file.h"

namespace owtool {
namespace {

constexpr std::size_t kMostRemembered = 256;
// Names a parasite-powered sensor, after the codes.
constexpr char kParasiteLine[] = "# parasite-powered: ";

// Creates each missing folder of path's parent. Empty on success.
std::string MakeParents(const std::string& path) {
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    const std::string folder = path.substr(0, slash);
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return folder + ": " + std::strerror(errno);
  }
  return "";
}

// The whole of text to the descriptor. Empty on success; otherwise the
// system's reason.
std::string WriteAll(int fd, const std::string& text) {
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t wrote = write(fd, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return std::strerror(wrote < 0 ? errno : EIO);
    done += static_cast<std::size_t>(wrote);
  }
  return "";
}

class FileSensorMemory final : public SensorMemory {
 public:
  explicit FileSensorMemory(std::string path) : path_(std::move(path)) {}

  std::string Recall(RememberedSensors* remembered) override {
    *remembered = {};
    const onewire::SmallFile file = onewire::ReadSmallFile(path_, kLargestMemoryFile);
    if (file.trouble == onewire::FileTrouble::Missing) return "";
    if (file.trouble != onewire::FileTrouble::None) {
      return onewire::SmallFileProblem(file, "memory file", path_, kLargestMemoryFile);
    }
    std::istringstream lines(file.text);
    std::string line;
    while (remembered->sensors.size() < kMostRemembered && std::getline(lines, line)) {
      if (const std::optional<onewire::RomCode> rom = onewire::ParseRomText(line)) {
        remembered->sensors.push_back(*rom);
      } else if (line.rfind(kParasiteLine, 0) == 0) {
        const std::optional<onewire::RomCode> parasite = onewire::ParseRomText(line.substr(sizeof kParasiteLine - 1));
        if (parasite) remembered->parasites.insert(*parasite);
      }
    }
    return "";
  }

  std::string Remember(const RememberedSensors& remembered) override {
    const std::vector<onewire::RomCode>& sensors = remembered.sensors;
    if (const std::string problem = MakeParents(path_); !problem.empty()) return problem;
    std::string text;
    const std::size_t kept = std::min(sensors.size(), kMostRemembered);
    for (std::size_t i = 0; i < kept; ++i) text += onewire::RomText(sensors[i]) + "\n";
    for (std::size_t i = 0; i < kept; ++i) {
      if (remembered.parasites.count(sensors[i]) != 0) text += kParasiteLine + onewire::RomText(sensors[i]) + "\n";
    }
    // A name of mkstemp's making, created anew: a link or a file that
    // somebody put in the folder beforehand is never written through.
    std::string temporary = path_ + ".XXXXXX";
    const int fd = mkstemp(&temporary[0]);
    if (fd < 0) return path_ + ": " + std::strerror(errno);
    std::string problem = WriteAll(fd, text);
    if (close(fd) != 0 && problem.empty()) problem = std::strerror(errno);
    if (!problem.empty()) {
      unlink(temporary.c_str());
      return temporary + ": " + problem;
    }
    if (std::rename(temporary.c_str(), path_.c_str()) != 0) {
      const int error = errno;
      unlink(temporary.c_str());
      return path_ + ": " + std::strerror(error);
    }
    return "";
  }

 private:
  std::string path_;
};

class NoSensorMemory final : public SensorMemory {
 public:
  std::string Recall(RememberedSensors* remembered) override {
    *remembered = {};
    return "";
  }
  std::string Remember(const RememberedSensors&) override { return ""; }
};

}  // namespace

std::string SensorMemoryPath(const std::string& port, const char* xdgCacheHome, const char* home) {
  std::string base;
  if (xdgCacheHome != nullptr && xdgCacheHome[0] == '/') {
    base = xdgCacheHome;
  } else if (home != nullptr && home[0] != '\0') {
    base = std::string(home) + "/.cache";
  } else {
    return "";
  }
  std::string name;
  for (char c : port) {
    const auto byte = static_cast<unsigned char>(c);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
        c == '-') {
      name += c;
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", byte);
      name += escaped;
    }
  }
  // "." and ".." would name folders, not files.
  if (name == "." || name == "..") name = "%2E" + name.substr(1);
  return base + "/owtool/sensors/" + name;
}

std::unique_ptr<SensorMemory> MakeFileSensorMemory(const std::string& path) {
  return std::make_unique<FileSensorMemory>(path);
}

std::unique_ptr<SensorMemory> MakeNoSensorMemory() { return std::make_unique<NoSensorMemory>(); }

}  // namespace owtool
