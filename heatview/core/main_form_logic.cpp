#include "core/main_form_logic.h"

namespace heatview {

std::string PortNameFrom(const std::vector<std::string>& arguments) {
  return arguments.empty() ? std::string(DefaultPortName) : arguments.front();
}

namespace {

// The length of the UTF-8 sequence that text starts with; a stray byte counts alone.
std::size_t FirstCharacterLength(const std::string& text) {
  if (text.empty()) return 0;
  const auto lead = static_cast<unsigned char>(text[0]);
  std::size_t length = 1;
  if (lead >= 0xF0) {
    length = 4;
  } else if (lead >= 0xE0) {
    length = 3;
  } else if (lead >= 0xC0) {
    length = 2;
  }
  return length <= text.size() ? length : text.size();
}

}  // namespace

std::string DefaultApplicationTitle(const std::string& programPath, const char* folderSeparators,
                                    const LowerCaseFunction& lowerCase) {
  std::string name = programPath;
  const auto folderEnd = name.find_last_of(folderSeparators);
  if (folderEnd != std::string::npos) name.erase(0, folderEnd + 1);
  const auto dot = name.find('.');
  if (dot != std::string::npos) name.erase(dot);
  const std::size_t first = FirstCharacterLength(name);
  return name.substr(0, first) + lowerCase(name.substr(first));
}

void CloseInOrder(const FormCloseSteps& steps) {
  steps.Hide();
  if (!steps.StopWorker(WorkerStopLimit)) {
    // Closing the port now would pull it from under the call still under way.
    steps.EndLeavingPortOpen();
    return;
  }
  steps.ClosePort();
}

}  // namespace heatview
