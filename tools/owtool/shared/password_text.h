// The MQTT broker's password as its file holds it. The file is read whole
// (onewire's ReadSmallFile, within kLargestPasswordFile); its first line is
// the password.
#ifndef OWTOOL_PASSWORD_TEXT_H
#define OWTOOL_PASSWORD_TEXT_H

#include <cstddef>
#include <string>

namespace owtool {

// The largest password file read, and so the longest password: far beyond
// any a person or a password manager makes, far below what would cost memory.
inline constexpr std::size_t kLargestPasswordFile = 4096;

// The password in a password file's text: its first line, without the line
// end ("\n" or "\r\n"). Empty on success; otherwise why the text holds no
// password ("is empty", or "is larger than 4 KiB"), to follow the file's
// name; *password is set only on success, and never appears in the reason.
std::string PasswordOfText(const std::string& text, std::string* password);

}  // namespace owtool

#endif
