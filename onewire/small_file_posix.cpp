// Small files on POSIX systems: the type is asked before the open, so that a
// device is never opened at all (opening a serial port can reset what hangs
// on it), and again of the open file, which is what is read.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "small_file.h"

namespace onewire {
namespace {

const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "something else";
}

SmallFile SystemTrouble(int error) {
  return RefusedFile(error == ENOENT ? FileTrouble::Missing : FileTrouble::Unreadable, error);
}

// The file's own type and size, the same bounds as before the open.
SmallFile CheckedStatus(const struct stat& status, std::size_t maxBytes) {
  if (!S_ISREG(status.st_mode)) return RefusedFile(FileTrouble::NotRegular, 0, KindOf(status.st_mode));
  if (static_cast<unsigned long long>(status.st_size) > maxBytes) return RefusedFile(FileTrouble::TooLarge);
  return {};
}

}  // namespace

SmallFile ReadSmallFile(const std::string& path, std::size_t maxBytes) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) return SystemTrouble(errno);
  if (SmallFile refused = CheckedStatus(status, maxBytes); refused.trouble != FileTrouble::None) return refused;
  // Non-blocking: should a FIFO have taken the name since, the open returns at once.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return SystemTrouble(errno);
  SmallFile file;
  if (fstat(fd, &status) != 0) {
    file = RefusedFile(FileTrouble::Unreadable, errno);
  } else {
    file = CheckedStatus(status, maxBytes);
  }
  // A file that grows while it is read is still read no further than one
  // byte past the bound, which tells that it is too large.
  char buffer[4096];
  while (file.trouble == FileTrouble::None) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      file = RefusedFile(FileTrouble::Unreadable, errno);
    } else if (got == 0) {
      break;
    } else if (file.text.size() + static_cast<std::size_t>(got) > maxBytes) {
      file = RefusedFile(FileTrouble::TooLarge);
    } else {
      file.text.append(buffer, static_cast<std::size_t>(got));
    }
  }
  close(fd);
  return file;
}

}  // namespace onewire
