// What the main window is, whichever toolkit draws it: its fixed settings, the
// port it opens, the taskbar text before the first value, and the order in
// which it closes. Each window supplies only the toolkit's part of a step.
#ifndef HEATVIEW_CORE_MAIN_FORM_LOGIC_H
#define HEATVIEW_CORE_MAIN_FORM_LOGIC_H

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace heatview {

struct FormPoint {
  int X;
  int Y;
};

struct FormSize {
  int Width;
  int Height;
};

// The window's caption; it never changes.
inline constexpr char FormCaption[] = "Heatview";
// Where the window opens on the screen, and its client area: it has one size.
inline constexpr FormPoint FormOpensAt{412, 140};
inline constexpr FormSize FormClientSize{169, 81};
// The display's place within the client area.
inline constexpr FormPoint DisplayAt{16, 16};

// A read ends within a few echo deadlines even with no adapter on the port;
// a worker still busy after this is stuck inside the driver.
inline constexpr std::chrono::milliseconds WorkerStopLimit{5000};

// The port used when the command line names none: COM1 as this system names it.
extern const char* const DefaultPortName;
// What separates the folders of a program's path on this system.
extern const char* const FolderSeparators;

// arguments: the command line after the program name. The first names the
// port, unchanged; the rest are ignored.
std::string PortNameFrom(const std::vector<std::string>& arguments);

// UTF-8 text to lower case, by the toolkit's or the system's case rules.
using LowerCaseFunction = std::function<std::string(const std::string&)>;

// The taskbar text before the first value: the program file's name (UTF-8)
// without its folder, cut at its first dot, every letter after the first in
// lower case. folderSeparators: the characters that end a folder's name.
std::string DefaultApplicationTitle(const std::string& programPath, const char* folderSeparators,
                                    const LowerCaseFunction& lowerCase);

// The toolkit's part of each step of the close.
struct FormCloseSteps {
  std::function<void()> Hide;  // off the screen at once, before any wait
  // Asks the worker to stop and waits up to limit; true once it has ended.
  std::function<bool(std::chrono::milliseconds limit)> StopWorker;
  std::function<void()> ClosePort;
  // The worker is stuck in a bus call: end the program with the port open,
  // which the system then closes. Returns only in tests.
  std::function<void()> EndLeavingPortOpen;
};

// Closes the window: hides it, stops the worker within WorkerStopLimit, and
// only then closes the port, so that no bus call overlaps the close.
void CloseInOrder(const FormCloseSteps& steps);

}  // namespace heatview

#endif
