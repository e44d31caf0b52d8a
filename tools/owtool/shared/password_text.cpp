#include "password_text.h"

#include "small_file.h"

namespace owtool {

std::string PasswordOfText(const std::string& text, std::string* password) {
  if (text.size() > kLargestPasswordFile) return "is larger than " + onewire::ByteSizeText(kLargestPasswordFile);
  std::string line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.empty()) return "is empty";
  *password = line;
  return "";
}

}  // namespace owtool
