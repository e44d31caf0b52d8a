// Small files on Windows: only a disk file is read; a named pipe, a console
// or a COM port (FILE_TYPE_PIPE, FILE_TYPE_CHAR) is refused before a byte
// is read from it.
#include <windows.h>

#include <cerrno>

#include "small_file.h"

namespace onewire {
namespace {

// The errno value closest to a Windows error, for the same sentence as on POSIX.
SmallFile SystemTrouble(DWORD error) {
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return RefusedFile(FileTrouble::Missing, ENOENT);
  return RefusedFile(FileTrouble::Unreadable, error == ERROR_ACCESS_DENIED ? EACCES : EIO);
}

}  // namespace

SmallFile ReadSmallFile(const std::string& path, std::size_t maxBytes) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return RefusedFile(FileTrouble::NotRegular, 0, "a directory");
  }
  const HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return SystemTrouble(GetLastError());
  SmallFile file;
  LARGE_INTEGER size{};
  const DWORD type = GetFileType(handle);
  if (type != FILE_TYPE_DISK) {
    file = RefusedFile(FileTrouble::NotRegular, 0, type == FILE_TYPE_PIPE ? "a pipe" : "a device");
  } else if (!GetFileSizeEx(handle, &size)) {
    file = SystemTrouble(GetLastError());
  } else if (static_cast<unsigned long long>(size.QuadPart) > maxBytes) {
    file = RefusedFile(FileTrouble::TooLarge);
  }
  char buffer[4096];
  while (file.trouble == FileTrouble::None) {
    DWORD got = 0;
    if (!ReadFile(handle, buffer, sizeof buffer, &got, nullptr)) {
      file = SystemTrouble(GetLastError());
    } else if (got == 0) {
      break;
    } else if (file.text.size() + got > maxBytes) {
      file = RefusedFile(FileTrouble::TooLarge);
    } else {
      file.text.append(buffer, got);
    }
  }
  CloseHandle(handle);
  return file;
}

}  // namespace onewire
