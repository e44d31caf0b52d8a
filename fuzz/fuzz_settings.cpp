// owtool's settings file (--config) over any text, and what the command
// line then makes of the options it gives.
//
// Input: the whole input is the file's text.
//
// Checks: a text accepted gives only options of the known keys (interval,
// mqtt, mqtt-user, mqtt-password-file, mqtt-id, metrics, names as
// --KEY=VALUE, and --parasite), each value non-empty, on one line, with no
// blank at either end and no comment in it; those options, before a command
// line, are taken by serve (with --mqtt given; a password file without a
// user is refused as such) and by read and scan, which ignore what they do
// not take; a text refused says "serve.conf:LINE: " with a line the text has.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "arguments.h"
#include "fuzz_input.h"

namespace {

const char* const kKeys[] = {"interval", "mqtt", "mqtt-user", "mqtt-password-file", "mqtt-id", "metrics", "names"};

// Whether one of args is the option key's.
bool Gives(const std::vector<std::string>& args, const std::string& key) {
  return std::any_of(args.begin(), args.end(),
                     [&](const std::string& option) { return option.rfind("--" + key + "=", 0) == 0; });
}

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

void CheckOption(const std::string& option) {
  if (option == "--parasite") return;
  const std::size_t equals = option.find('=');
  FUZZ_CHECK(option.rfind("--", 0) == 0 && equals != std::string::npos, "the option '%s'", option.c_str());
  const std::string key = option.substr(2, equals - 2);
  FUZZ_CHECK(std::find(std::begin(kKeys), std::end(kKeys), key) != std::end(kKeys), "an unknown key '%s' taken",
             key.c_str());
  const std::string value = option.substr(equals + 1);
  FUZZ_CHECK(!value.empty() && !Blank(value.front()) && !Blank(value.back()), "the value '%s' of %s",
             value.c_str(), key.c_str());
  FUZZ_CHECK(value.find('\n') == std::string::npos, "a value over two lines for %s", key.c_str());
  FUZZ_CHECK(value.find(" #") == std::string::npos && value.find("\t#") == std::string::npos,
             "a comment in the value '%s' of %s", value.c_str(), key.c_str());
}

// The file's options before a command line, as owtool puts them.
owtool::ParsedArguments Parse(std::vector<std::string> args, const std::vector<std::string>& commandLine) {
  const std::size_t fromFile = args.size();
  args.insert(args.end(), commandLine.begin(), commandLine.end());
  return owtool::ParseArguments(args, fromFile);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args;
  const std::string error = owtool::SettingsFileArguments(text, "serve.conf", &args);
  if (error.empty()) {
    for (const std::string& option : args) CheckOption(option);
    for (const std::vector<std::string>& commandLine :
         {std::vector<std::string>{"--mqtt", "broker", "p", "serve"}, std::vector<std::string>{"p", "read"},
          std::vector<std::string>{"p", "scan"}}) {
      const owtool::ParsedArguments parsed = Parse(args, commandLine);
      // A broker is given a password only with a user name.
      if (commandLine.back() == "serve" && Gives(args, "mqtt-password-file") && !Gives(args, "mqtt-user")) {
        FUZZ_CHECK(parsed.action == owtool::ParsedArguments::Action::UsageError &&
                       parsed.error == "--mqtt-password-file needs --mqtt-user",
                   "serve took a password file without a user: %s", parsed.error.c_str());
        continue;
      }
      FUZZ_CHECK(parsed.action == owtool::ParsedArguments::Action::Run, "%s refused the file's options: %s",
                 commandLine[commandLine.size() - 1].c_str(), parsed.error.c_str());
    }
    return 0;
  }
  const std::string head = "serve.conf:";
  FUZZ_CHECK(error.rfind(head, 0) == 0, "an error without FILE:LINE: %s", error.c_str());
  const std::size_t colon = error.find(": ", head.size());
  FUZZ_CHECK(colon != std::string::npos, "an error without its line: %s", error.c_str());
  const std::string number = error.substr(head.size(), colon - head.size());
  FUZZ_CHECK(!number.empty() && number.size() < 10 && number.find_first_not_of("0123456789") == std::string::npos,
             "an error whose line is no number: %s", error.c_str());
  const std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  const unsigned long at = std::stoul(number);
  FUZZ_CHECK(at >= 1 && at <= lines, "an error on line %lu of %zu", at, lines);
  FUZZ_CHECK(error.size() > colon + 2, "an error that says nothing: %s", error.c_str());
  return 0;
}
