// Small text files that people name: owtool's and heatview's names file,
// owtool's settings, its MQTT password file and its memory of the sensors.
// Read whole, with a bound on their size, and only when they are regular
// files: a FIFO would hold the program until somebody writes to it, and a
// device such as /dev/zero would feed it until its memory ran out.
#ifndef ONEWIRE_SMALL_FILE_H
#define ONEWIRE_SMALL_FILE_H

#include <cstddef>
#include <string>

namespace onewire {

// Why a file was not read.
enum class FileTrouble {
  None,
  Missing,     // there is no such file
  NotRegular,  // a directory, a FIFO, a socket or a device
  TooLarge,    // larger than the bound the caller set
  Unreadable,  // the system refused it or failed to read it
};

struct SmallFile {
  FileTrouble trouble = FileTrouble::None;
  int systemError = 0;     // Missing and Unreadable: the system's error (an errno value)
  const char* kind = "";   // NotRegular: what it is instead, e.g. "a FIFO"
  std::string text;        // None: the whole contents
};

// A file refused for this reason (the system's error, what the file is instead).
SmallFile RefusedFile(FileTrouble trouble, int systemError = 0, const char* kind = "");

// Reads the file at path whole. It is opened without blocking, so that a
// FIFO or a device cannot hold the call, and only a regular file of at most
// maxBytes is read. On failure, trouble says why (systemError and kind
// what the system said) and text is empty.
SmallFile ReadSmallFile(const std::string& path, std::size_t maxBytes);

// The sentence for a file that was not read, naming it by what it is for
// (`what`, e.g. "names file"): "cannot read the names file PATH: it is a
// FIFO, not a regular file", or "the names file PATH is larger than 1 MiB".
// Empty when nothing went wrong.
std::string SmallFileProblem(const SmallFile& file, const std::string& what, const std::string& path,
                             std::size_t maxBytes);

// A size as people read it: "1 MiB", "64 KiB", "100 bytes".
std::string ByteSizeText(std::size_t bytes);

}  // namespace onewire

#endif
