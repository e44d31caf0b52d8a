// owtool serve's password file, as the file reader and the password's
// parser take it: the input is written to a file in memory and read back by
// ReadSmallFile, as the program reads --mqtt-password-file.
//
// Input, front to back:
//   padding: a 16-bit count (0..8191 used) of bytes added after the head,
//            so that files past the bound are reached from short inputs
//   head:    the rest of the input; the padding repeats its last byte ('x'
//            when it has none)
//
// Checks: a file within kLargestPasswordFile is read whole, a larger one is
// refused as too large; a password taken is the file's first line without
// its line end ("\n", or "\r\n"), not empty, and never longer than the
// bound; a password refused is so because that line is empty or the file
// too large, and the reason is fixed words that hold nothing of the file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "password_text.h"
#include "small_file.h"

namespace {

// One file in memory for every run: a regular file, as the reader wants.
int MemoryFile() {
  static const int fd = memfd_create("fuzz_password", MFD_CLOEXEC);
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput in(data, size);
  const std::size_t padding = in.U16() % 8192;
  std::string content;
  while (!in.Empty()) content += static_cast<char>(in.Byte());
  content.append(padding, content.empty() ? 'x' : content.back());

  const int fd = MemoryFile();
  FUZZ_CHECK(fd >= 0, "no file in memory");
  FUZZ_CHECK(ftruncate(fd, 0) == 0, "the file in memory would not empty");
  for (std::size_t done = 0; done < content.size();) {
    const ssize_t wrote = pwrite(fd, content.data() + done, content.size() - done, static_cast<off_t>(done));
    FUZZ_CHECK(wrote > 0, "the file in memory took no more");
    done += static_cast<std::size_t>(wrote);
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);

  const onewire::SmallFile file = onewire::ReadSmallFile(path, owtool::kLargestPasswordFile);
  if (content.size() > owtool::kLargestPasswordFile) {
    FUZZ_CHECK(file.trouble == onewire::FileTrouble::TooLarge, "a file of %zu bytes read as %d", content.size(),
               static_cast<int>(file.trouble));
    FUZZ_CHECK(file.text.empty(), "a file too large left %zu bytes of text", file.text.size());
  } else {
    FUZZ_CHECK(file.trouble == onewire::FileTrouble::None, "a file of %zu bytes refused as %d", content.size(),
               static_cast<int>(file.trouble));
    FUZZ_CHECK(file.text == content, "a file of %zu bytes read as %zu", content.size(), file.text.size());
  }

  std::string line = content.substr(0, content.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  std::string password;
  const std::string problem = owtool::PasswordOfText(content, &password);
  if (problem.empty()) {
    FUZZ_CHECK(password == line, "the password is not the first line");
    FUZZ_CHECK(!password.empty() && password.size() <= owtool::kLargestPasswordFile,
               "a password of %zu bytes was taken", password.size());
    FUZZ_CHECK(password.find('\n') == std::string::npos, "a password over two lines");
  } else {
    FUZZ_CHECK(password.empty(), "a refused text still gave a password");
    FUZZ_CHECK(line.empty() || content.size() > owtool::kLargestPasswordFile, "the password '%s' was refused: %s",
               line.c_str(), problem.c_str());
    // A reason of fixed words: nothing of the file's text reaches it.
    FUZZ_CHECK(problem == "is empty" || problem == "is larger than 4 KiB", "the reason '%s'", problem.c_str());
  }
  return 0;
}
