#include "small_file.h"

#include <cerrno>
#include <cstring>

namespace onewire {

SmallFile RefusedFile(FileTrouble trouble, int systemError, const char* kind) {
  SmallFile file;
  file.trouble = trouble;
  file.systemError = systemError;
  file.kind = kind;
  return file;
}

std::string ByteSizeText(std::size_t bytes) {
  constexpr std::size_t kKiB = 1024;
  if (bytes >= kKiB * kKiB && bytes % (kKiB * kKiB) == 0) return std::to_string(bytes / (kKiB * kKiB)) + " MiB";
  if (bytes >= kKiB && bytes % kKiB == 0) return std::to_string(bytes / kKiB) + " KiB";
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

std::string SmallFileProblem(const SmallFile& file, const std::string& what, const std::string& path,
                             std::size_t maxBytes) {
  const std::string cannot = "cannot read the " + what + " " + path + ": ";
  switch (file.trouble) {
    case FileTrouble::None: return "";
    case FileTrouble::Missing:
    case FileTrouble::Unreadable: return cannot + std::strerror(file.systemError != 0 ? file.systemError : EIO);
    case FileTrouble::NotRegular: return cannot + "it is " + file.kind + ", not a regular file";
    case FileTrouble::TooLarge: return "the " + what + " " + path + " is larger than " + ByteSizeText(maxBytes);
  }
  return cannot + std::strerror(EIO);
}

}  // namespace onewire
