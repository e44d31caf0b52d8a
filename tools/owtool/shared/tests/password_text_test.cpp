// The password is the first line of its file, and never longer than the file's bound.
#include "password_text.h"

#include <gtest/gtest.h>

#include <string>

namespace owtool {
namespace {

TEST(PasswordOfText, IsTheFirstLineWithoutItsLineEnd) {
  const std::string longest(kLargestPasswordFile, 'p');
  const struct {
    std::string text;
    const char* password;  // nullptr: refused
    const char* problem;
  } cases[] = {
      {"s3cret", "s3cret", ""},
      {"s3cret\n", "s3cret", ""},
      {"s3cret\r\nsecond line\n", "s3cret", ""},
      {" blanks kept \n", " blanks kept ", ""},
      {"pass#1 # not a comment\n", "pass#1 # not a comment", ""},
      {"a\rb\n", "a\rb", ""},  // only the line end's CR goes
      {longest, longest.c_str(), ""},
      {"", nullptr, "is empty"},
      {"\n", nullptr, "is empty"},
      {"\r\nlater\n", nullptr, "is empty"},
      {longest + "\n", nullptr, "is larger than 4 KiB"},
      {"short\n" + longest, nullptr, "is larger than 4 KiB"},
  };
  for (const auto& c : cases) {
    std::string password = "untouched";
    EXPECT_EQ(PasswordOfText(c.text, &password), c.problem) << c.text.substr(0, 40);
    EXPECT_EQ(password, c.password != nullptr ? c.password : "untouched") << c.text.substr(0, 40);
  }
}

}  // namespace
}  // namespace owtool
