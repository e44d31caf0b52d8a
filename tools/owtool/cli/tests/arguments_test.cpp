#include "arguments.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "exit_codes.h"

namespace owtool {
namespace {

using Action = ParsedArguments::Action;

struct RunCase {
  std::vector<std::string> args;
  std::string port;
  Command command;
  bool json;
  std::optional<std::uint32_t> watchMs;
  std::vector<std::string> sensors = {};
  std::optional<std::string> namesFile = std::nullopt;
  bool fahrenheit = false;
};

std::ostream& operator<<(std::ostream& os, const RunCase& c) {
  for (const auto& a : c.args) os << "'" << a << "' ";
  return os;
}

class RunLines : public ::testing::TestWithParam<RunCase> {};

TEST_P(RunLines, GiveTheOptions) {
  const RunCase& c = GetParam();
  const ParsedArguments parsed = ParseArguments(c.args);
  ASSERT_EQ(parsed.action, Action::Run) << parsed.error;
  EXPECT_EQ(parsed.options.port, c.port);
  EXPECT_EQ(parsed.options.command, c.command);
  EXPECT_EQ(parsed.options.json, c.json);
  EXPECT_EQ(parsed.options.watchMs, c.watchMs);
  EXPECT_EQ(parsed.options.sensors, c.sensors);
  EXPECT_EQ(parsed.options.namesFile, c.namesFile);
  EXPECT_EQ(parsed.options.fahrenheit, c.fahrenheit);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RunLines,
    ::testing::Values(
        RunCase{{"/dev/ttyUSB0", "scan"}, "/dev/ttyUSB0", Command::Scan, false, std::nullopt},
        RunCase{{"/dev/pts/7", "read"}, "/dev/pts/7", Command::Read, false, std::nullopt},
        RunCase{{"--json", "/dev/ttyS0", "read"}, "/dev/ttyS0", Command::Read, true, std::nullopt},
        RunCase{{"/dev/ttyS0", "scan", "-j"}, "/dev/ttyS0", Command::Scan, true, std::nullopt},
        RunCase{{"/dev/ttyS0", "--watch", "10", "read"}, "/dev/ttyS0", Command::Read, false, 10000u},
        RunCase{{"-w", "0.5", "-j", "p", "read"}, "p", Command::Read, true, 500u},
        RunCase{{"--watch=2.25", "p", "scan"}, "p", Command::Scan, false, 2250u},
        RunCase{{"-w86400", "p", "scan"}, "p", Command::Scan, false, 86400000u},
        RunCase{{"-w", "5", "-w", "7", "p", "scan"}, "p", Command::Scan, false, 7000u},
        RunCase{{"-w", "0.0001", "p", "scan"}, "p", Command::Scan, false, 1u},
        RunCase{{"--", "-odd", "scan"}, "-odd", Command::Scan, false, std::nullopt},
        RunCase{{"-j", "--", "p", "read"}, "p", Command::Read, true, std::nullopt},
        RunCase{{"-", "scan"}, "-", Command::Scan, false, std::nullopt},
        RunCase{{"p", "read", "--sensor", "kitchen", "-s", "28A1B2C3D4E5F601", "-scellar", "--sensor=a b"},
                "p", Command::Read, false, std::nullopt, {"kitchen", "28A1B2C3D4E5F601", "cellar", "a b"}},
        RunCase{{"--names", "/etc/owtool/names", "-F", "p", "read"}, "p", Command::Read, false, std::nullopt, {},
                "/etc/owtool/names", true},
        RunCase{{"--names=n", "--fahrenheit", "p", "scan"}, "p", Command::Scan, false, std::nullopt, {}, "n", true},
        RunCase{{"/dev/ttyUSB0", "doctor"}, "/dev/ttyUSB0", Command::Doctor, false, std::nullopt}));

struct UsageCase {
  std::vector<std::string> args;
  const char* message;  // a part of the error that names what is wrong
};

std::ostream& operator<<(std::ostream& os, const UsageCase& c) {
  for (const auto& a : c.args) os << "'" << a << "' ";
  return os;
}

class UsageErrors : public ::testing::TestWithParam<UsageCase> {};

TEST_P(UsageErrors, NameWhatIsWrong) {
  const UsageCase& c = GetParam();
  const ParsedArguments parsed = ParseArguments(c.args);
  ASSERT_EQ(parsed.action, Action::UsageError);
  EXPECT_NE(parsed.error.find(c.message), std::string::npos) << parsed.error;
  EXPECT_EQ(parsed.error.find('\n'), std::string::npos) << "one line";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UsageErrors,
    ::testing::Values(UsageCase{{}, "missing PORT and COMMAND"}, UsageCase{{"/dev/ttyUSB0"}, "missing COMMAND"},
                      UsageCase{{"/dev/ttyUSB0", "list"}, "unknown command 'list'"},
                      UsageCase{{"scan", "/dev/ttyUSB0"}, "unknown command '/dev/ttyUSB0'"},
                      UsageCase{{"p", "scan", "extra"}, "unexpected argument 'extra'"},
                      UsageCase{{"", "scan"}, "PORT must not be empty"},
                      UsageCase{{"--frobnicate", "p", "scan"}, "unknown option '--frobnicate'"},
                      UsageCase{{"p", "scan", "-x"}, "unknown option '-x'"},
                      UsageCase{{"-jw", "5", "p", "scan"}, "unknown option '-jw'"},
                      UsageCase{{"p", "scan", "--watch"}, "'--watch' needs a number of seconds"},
                      UsageCase{{"p", "scan", "-w"}, "'-w' needs a number of seconds"},
                      UsageCase{{"-w", "0", "p", "scan"}, "invalid --watch value '0'"},
                      UsageCase{{"-w", "-5", "p", "scan"}, "invalid --watch value '-5'"},
                      UsageCase{{"-w", "abc", "p", "scan"}, "invalid --watch value 'abc'"},
                      UsageCase{{"-w", "1e3", "p", "scan"}, "invalid --watch value '1e3'"},
                      UsageCase{{"-w", "5s", "p", "scan"}, "invalid --watch value '5s'"},
                      UsageCase{{"-w", " 5", "p", "scan"}, "invalid --watch value ' 5'"},
                      UsageCase{{"-w", "inf", "p", "scan"}, "invalid --watch value 'inf'"},
                      UsageCase{{"-w", "86400.5", "p", "scan"}, "invalid --watch value '86400.5'"},
                      UsageCase{{"--watch=", "p", "scan"}, "invalid --watch value ''"},
                      UsageCase{{"-w", "5.", "p", "scan"}, "invalid --watch value '5.'"},
                      UsageCase{{"p", "read", "--sensor"}, "'--sensor' needs a ROM code or a name"},
                      UsageCase{{"p", "read", "--sensor="}, "'--sensor' needs a ROM code or a name"},
                      UsageCase{{"p", "read", "--names"}, "'--names' needs a file name"},
                      UsageCase{{"p", "scan", "-s", "kitchen"},
                                "--sensor works with the read, serve, configure and alarms commands only"},
                      UsageCase{{"p", "scan", "--parasite"}, "--parasite works with the read, serve, configure"},
                      UsageCase{{"p", "configure"}, "configure needs --resolution, --alarm, --save"},
                      UsageCase{{"p", "read", "--resolution", "9"}, "work with configure only"},
                      UsageCase{{"p", "configure", "--resolution", "8"}, "invalid --resolution value '8'"},
                      UsageCase{{"p", "configure", "--resolution=12.0"}, "invalid --resolution value '12.0'"},
                      UsageCase{{"p", "configure", "--alarm", "30"}, "invalid --alarm value '30'"},
                      UsageCase{{"p", "configure", "--alarm", "30:-10"}, "LOW not above HIGH"},
                      UsageCase{{"p", "configure", "--alarm", "-60:10"}, "invalid --alarm value '-60:10'"},
                      UsageCase{{"p", "configure", "--alarm", "1.5:10"}, "invalid --alarm value '1.5:10'"},
                      UsageCase{{"p", "configure", "--save", "-w", "5"}, "configure takes no --watch"},
                      UsageCase{{"p", "alarms", "-w", "5"}, "alarms takes no --watch"},
                      UsageCase{{"p", "serve"}, "serve needs --mqtt, --metrics or both"},
                      UsageCase{{"--json", "--mqtt", "h", "p", "serve"}, "serve takes neither --json nor --watch"},
                      UsageCase{{"-w", "5", "--mqtt", "h", "p", "serve"}, "serve takes neither --json nor --watch"},
                      UsageCase{{"--mqtt", "h", "p", "read"}, "work with serve only"},
                      UsageCase{{"--interval", "5", "p", "scan"}, "work with serve only"},
                      UsageCase{{"--interval", "0", "--mqtt", "h", "p", "serve"}, "invalid --interval value '0'"},
                      UsageCase{{"--mqtt-user", "u", "--metrics", "a:1", "p", "serve"}, "need --mqtt"},
                      UsageCase{{"--mqtt-id", "a", "--metrics", "a:1", "p", "serve"}, "need --mqtt"},
                      UsageCase{{"--mqtt-id=", "--mqtt", "h", "p", "serve"}, "'--mqtt-id' needs a name"},
                      UsageCase{{"--mqtt-id", "x", "p", "read"}, "work with serve only"},
                      // A password alone would be dropped: a broker takes one only with a user.
                      UsageCase{{"--mqtt", "h", "--mqtt-password-file", "/etc/pw", "p", "serve"},
                                "--mqtt-password-file needs --mqtt-user"},
                      UsageCase{{"--mqtt=", "p", "serve"}, "'--mqtt' needs HOST[:PORT]"},
                      UsageCase{{"--fahrenheit=yes", "p", "read"}, "'--fahrenheit' takes no value"},
                      UsageCase{{"--json=yes", "p", "scan"}, "'--json' takes no value"},
                      UsageCase{{"--json", "p", "doctor"}, "the doctor takes neither --json nor --watch"},
                      UsageCase{{"p", "doctor", "-w", "5"}, "the doctor takes neither --json nor --watch"},
                      // The first mistake on the line is the one reported.
                      UsageCase{{"--bogus", "-w", "x", "p", "scan"}, "unknown option '--bogus'"}));

TEST(Configure, TakesWhatToWrite) {
  const ParsedArguments all = ParseArguments(
      {"p", "configure", "--resolution", "9", "--alarm=-10:30", "--save", "-s", "kitchen", "--parasite"});
  ASSERT_EQ(all.action, Action::Run) << all.error;
  EXPECT_EQ(all.options.command, Command::Configure);
  EXPECT_EQ(all.options.resolutionBits, 9);
  EXPECT_EQ(all.options.alarmLow, -10);
  EXPECT_EQ(all.options.alarmHigh, 30);
  EXPECT_TRUE(all.options.save);
  EXPECT_TRUE(all.options.parasite);
  EXPECT_EQ(all.options.sensors, std::vector<std::string>{"kitchen"});

  const ParsedArguments saveOnly = ParseArguments({"p", "configure", "--save"});
  ASSERT_EQ(saveOnly.action, Action::Run) << saveOnly.error;
  EXPECT_FALSE(saveOnly.options.resolutionBits);
  EXPECT_FALSE(saveOnly.options.alarmLow);

  const ParsedArguments alarms = ParseArguments({"--json", "p", "alarms", "--parasite"});
  ASSERT_EQ(alarms.action, Action::Run) << alarms.error;
  EXPECT_EQ(alarms.options.command, Command::Alarms);
}

TEST(Serve, TakesItsOptionsWithTheirDefaults) {
  const ParsedArguments plain = ParseArguments({"--metrics", "127.0.0.1:9731", "/dev/ttyUSB0", "serve"});
  ASSERT_EQ(plain.action, Action::Run) << plain.error;
  EXPECT_EQ(plain.options.command, Command::Serve);
  EXPECT_EQ(plain.options.intervalMs, kDefaultServeIntervalMs);
  EXPECT_EQ(plain.options.metrics, "127.0.0.1:9731");
  EXPECT_FALSE(plain.options.mqtt);

  const ParsedArguments full =
      ParseArguments({"--interval=1", "--mqtt", "broker:1884", "--mqtt-user", "wl", "--mqtt-password-file", "/etc/pw",
                      "--mqtt-id", "pi.lan-kitchen", "-s", "kitchen", "p", "serve"});
  ASSERT_EQ(full.action, Action::Run) << full.error;
  EXPECT_EQ(full.options.intervalMs, 1000u);
  EXPECT_EQ(full.options.mqtt, "broker:1884");
  EXPECT_EQ(full.options.mqttUser, "wl");
  EXPECT_EQ(full.options.mqttPasswordFile, "/etc/pw");
  EXPECT_EQ(full.options.mqttId, "pi.lan-kitchen");
  EXPECT_EQ(full.options.sensors, std::vector<std::string>{"kitchen"});
}

TEST(Serve, SettingsFileStandsBeforeTheCommandLine) {
  const std::string text =
      "# serve's settings\n"
      "interval = 30\n"
      "\n"
      "  mqtt=broker.lan:1883  \n"
      "names = /etc/wirelink/names\r\n"
      "parasite = yes\n";
  std::vector<std::string> args;
  ASSERT_EQ(SettingsFileArguments(text, "serve.conf", &args), "");
  EXPECT_EQ(args, (std::vector<std::string>{"--interval=30", "--mqtt=broker.lan:1883", "--names=/etc/wirelink/names",
                                            "--parasite"}));
  args.insert(args.end(), {"--interval", "2", "p", "serve"});
  const ParsedArguments parsed = ParseArguments(args);
  ASSERT_EQ(parsed.action, Action::Run) << parsed.error;
  EXPECT_EQ(parsed.options.intervalMs, 2000u);  // the command line wins
  EXPECT_EQ(parsed.options.namesFile, "/etc/wirelink/names");
  EXPECT_TRUE(parsed.options.parasite);
  std::vector<std::string> notParasite;
  ASSERT_EQ(SettingsFileArguments("parasite = no\n", "serve.conf", &notParasite), "");
  EXPECT_TRUE(notParasite.empty());

  const struct {
    const char* text;
    const char* problem;
  } bad[] = {
      {"interval 30\n", "serve.conf:1: expected 'key = value'"},
      {"\n# fine\nwatch = 5\n", "serve.conf:3: unknown setting 'watch'"},
      {"mqtt-password = secret\n", "serve.conf:1: unknown setting 'mqtt-password'"},
      {"metrics =\n", "serve.conf:1: the setting 'metrics' has no value"},
      {"parasite = maybe\n", "serve.conf:1: the setting 'parasite' is yes or no"},
  };
  for (const auto& c : bad) {
    std::vector<std::string> ignored;
    EXPECT_EQ(SettingsFileArguments(c.text, "serve.conf", &ignored), c.problem) << c.text;
  }
  EXPECT_EQ(ConfigFileOf({"--config", "/etc/wirelink/serve.conf", "p", "serve"}), "/etc/wirelink/serve.conf");
  EXPECT_EQ(ConfigFileOf({"--config=/x", "p", "serve"}), "/x");
  EXPECT_FALSE(ConfigFileOf({"--", "--config", "x", "serve"}));
}

// The settings file as people write it: a byte-order mark from the editor,
// a comment after the value, values judged where they stand.
TEST(SettingsFile, ReadsWhatPeopleWriteAndSaysWhereAValueIsWrong) {
  const struct {
    const char* text;
    std::vector<std::string> args;  // when read
    const char* problem;            // else
  } cases[] = {
      {"\xEF\xBB\xBFinterval = 30\n", {"--interval=30"}, ""},
      {"mqtt = broker.lan  # the one in the cellar\n", {"--mqtt=broker.lan"}, ""},
      {"mqtt = broker.lan\t# tab, then comment\n", {"--mqtt=broker.lan"}, ""},
      {"mqtt-password-file = /etc/pw#1\n", {"--mqtt-password-file=/etc/pw#1"}, ""},
      {"parasite = yes # all two-wire\n", {"--parasite"}, ""},
      {"mqtt-id = pi-cellar # the second adapter\n", {"--mqtt-id=pi-cellar"}, ""},
      {"  # indented comment\nmetrics = 127.0.0.1:9731#\n", {"--metrics=127.0.0.1:9731#"}, ""},
      {"interval = 0.5\r\nnames = /etc/wirelink/names\r\n", {"--interval=0.5", "--names=/etc/wirelink/names"}, ""},
      // A mark anywhere but before the first line is part of the text.
      {"\n\xEF\xBB\xBFinterval = 30\n", {}, "serve.conf:2: unknown setting '\xEF\xBB\xBFinterval'"},
      {"interval = # none\n", {}, "serve.conf:1: the setting 'interval' has no value"},
      {"mqtt # = broker\n", {}, "serve.conf:1: expected 'key = value'"},
      {"# serve\ninterval = abc\n",
       {},
       "serve.conf:2: invalid interval value 'abc': expected seconds above 0, at most 86400"},
      {"interval = 0\n", {}, "serve.conf:1: invalid interval value '0': expected seconds above 0, at most 86400"},
      {"interval = 1e3\n", {}, "serve.conf:1: invalid interval value '1e3': expected seconds above 0, at most 86400"},
      {"interval = 10\n\n\ninterval = 90000\n",
       {},
       "serve.conf:4: invalid interval value '90000': expected seconds above 0, at most 86400"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args;
    EXPECT_EQ(SettingsFileArguments(c.text, "serve.conf", &args), c.problem) << c.text;
    if (c.problem[0] == '\0') {
      EXPECT_EQ(args, c.args) << c.text;
    }
  }
}

// One file serves every command: `owtool --config serve.conf PORT read`
// takes its names and parasite and leaves serve's interval alone, while the
// same option on the command line is still refused.
TEST(SettingsFile, ACommandIgnoresTheSettingsItDoesNotTake) {
  std::vector<std::string> file;
  ASSERT_EQ(SettingsFileArguments("interval = 10\nmetrics = 127.0.0.1:9731\nnames = /etc/wirelink/names\n"
                                  "parasite = yes\n",
                                  "serve.conf", &file),
            "");
  const struct {
    std::vector<std::string> commandLine;
    bool parasite;
  } cases[] = {
      {{"p", "read"}, true},     {{"p", "scan"}, false},      {{"p", "doctor"}, false},
      {{"p", "alarms"}, true},   {{"-j", "p", "read"}, true}, {{"p", "configure", "--save"}, true},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = file;
    args.insert(args.end(), c.commandLine.begin(), c.commandLine.end());
    const ParsedArguments parsed = ParseArguments(args, file.size());
    ASSERT_EQ(parsed.action, Action::Run) << parsed.error;
    EXPECT_EQ(parsed.options.namesFile, "/etc/wirelink/names");
    EXPECT_EQ(parsed.options.parasite, c.parasite);
    EXPECT_FALSE(parsed.options.intervalMs);
    EXPECT_FALSE(parsed.options.metrics);
  }
  std::vector<std::string> serve = file;
  serve.insert(serve.end(), {"--interval", "2", "p", "serve"});
  const ParsedArguments served = ParseArguments(serve, file.size());
  ASSERT_EQ(served.action, Action::Run) << served.error;
  EXPECT_EQ(served.options.intervalMs, 2000u);
  EXPECT_EQ(served.options.metrics, "127.0.0.1:9731");

  std::vector<std::string> refused = file;
  refused.insert(refused.end(), {"--interval", "2", "p", "read"});
  const ParsedArguments parsed = ParseArguments(refused, file.size());
  ASSERT_EQ(parsed.action, Action::UsageError);
  EXPECT_NE(parsed.error.find("work with serve only"), std::string::npos) << parsed.error;
  // Without the count, every option is the command line's own.
  std::vector<std::string> plain = file;
  plain.insert(plain.end(), {"p", "read"});
  EXPECT_EQ(ParseArguments(plain).action, Action::UsageError);
  // An unknown command is still what is reported.
  std::vector<std::string> unknown = file;
  unknown.insert(unknown.end(), {"p", "list"});
  EXPECT_NE(ParseArguments(unknown, file.size()).error.find("unknown command 'list'"), std::string::npos);
}

// --adapter names the driver's kinds and no other, for every command, from
// the command line or the settings file; the command line's wins.
TEST(Adapter, TakesTheDriversKindsFromLineOrFileAndRefusesOthers) {
  const struct {
    const char* file;  // the settings file's text
    std::vector<std::string> commandLine;
    std::optional<std::string> adapter;  // when it runs
    const char* problem;                 // else, part of the error
  } cases[] = {
      {"", {"p", "scan"}, std::nullopt, ""},
      {"", {"--adapter", "ds2480b", "p", "scan"}, "ds2480b", ""},
      {"", {"p", "read", "--adapter=passive"}, "passive", ""},
      {"", {"--adapter", "auto", "p", "doctor"}, "auto", ""},
      {"", {"--adapter", "ds2480b", "p", "configure", "--resolution", "9"}, "ds2480b", ""},
      {"", {"--adapter", "passive", "--adapter", "ds2480b", "p", "alarms"}, "ds2480b", ""},
      {"adapter = ds2480b\n", {"p", "read"}, "ds2480b", ""},
      {"adapter = ds2480b\nmetrics = 127.0.0.1:9731\n", {"p", "serve"}, "ds2480b", ""},
      {"adapter = ds2480b\n", {"p", "doctor"}, "ds2480b", ""},
      {"adapter = ds2480b\n", {"--adapter", "passive", "p", "scan"}, "passive", ""},
      {"",
       {"--adapter", "DS2480B", "p", "scan"},
       std::nullopt,
       "invalid --adapter value 'DS2480B': expected auto, passive or ds2480b"},
      {"", {"--adapter=", "p", "scan"}, std::nullopt, "invalid --adapter value ''"},
      {"", {"--adapter", "ds9097u", "p", "read"}, std::nullopt, "invalid --adapter value 'ds9097u'"},
      {"", {"p", "scan", "--adapter"}, std::nullopt, "'--adapter' needs auto, passive or ds2480b"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args;
    ASSERT_EQ(SettingsFileArguments(c.file, "serve.conf", &args), "") << c.file;
    const std::size_t fromFile = args.size();
    args.insert(args.end(), c.commandLine.begin(), c.commandLine.end());
    const ParsedArguments parsed = ParseArguments(args, fromFile);
    if (c.problem[0] == '\0') {
      ASSERT_EQ(parsed.action, Action::Run) << parsed.error;
      EXPECT_EQ(parsed.options.adapter, c.adapter) << c.file << c.commandLine.front();
    } else {
      ASSERT_EQ(parsed.action, Action::UsageError) << c.commandLine.front();
      EXPECT_NE(parsed.error.find(c.problem), std::string::npos) << parsed.error;
    }
  }
  std::vector<std::string> ignored;
  EXPECT_EQ(SettingsFileArguments("\nadapter = usb\n", "serve.conf", &ignored),
            "serve.conf:2: invalid adapter value 'usb': expected auto, passive or ds2480b");
}

TEST(HelpAndVersion, WinOverEverythingElseOnTheLine) {
  const struct {
    std::vector<std::string> args;
    Action action;
  } cases[] = {
      {{"--help"}, Action::Help},
      {{"-h"}, Action::Help},
      {{"p", "bogus", "--frobnicate", "--help"}, Action::Help},
      {{"--version", "--help"}, Action::Help},
      {{"-V"}, Action::Version},
      {{"--version", "p"}, Action::Version},
      {{"--", "--help", "scan"}, Action::Run},  // after "--" it is a port name
  };
  for (const auto& c : cases) EXPECT_EQ(ParseArguments(c.args).action, c.action) << c.args.front();
}

TEST(HelpAndVersion, HelpDocumentsEveryExitStatusAndOption) {
  const std::string help = HelpText();
  EXPECT_EQ(help.rfind("Usage: owtool [OPTION]... PORT COMMAND\n", 0), 0u);
  for (int status : {ExitOk, ExitBusFailure, ExitUsage, ExitPortOpen, ExitNoEcho, ExitNoDevice, ExitBadReading,
                     ExitSlowEcho, ExitShorted, ExitServeSetup}) {
    EXPECT_NE(help.find("\n  " + std::to_string(status) + "  "), std::string::npos) << status;
  }
  for (int status : {ExitAlarm, ExitNotTaken, ExitPortTalks}) {
    EXPECT_NE(help.find("\n  " + std::to_string(status) + " "), std::string::npos) << status;
  }
  for (const char* word :
       {"scan", "read", "serve", "doctor", "--json", "--watch SECONDS", "--interval", "--mqtt ", "--mqtt-user",
        "--mqtt-password-file", "--mqtt-id", "--metrics", "--config", "--adapter", "--help", "--version", "Example"}) {
    EXPECT_NE(help.find(word), std::string::npos) << word;
  }
  for (std::size_t start = 0, end; (end = help.find('\n', start)) != std::string::npos; start = end + 1) {
    EXPECT_LE(end - start, 80u) << help.substr(start, end - start);
  }
}

TEST(HelpAndVersion, VersionNamesToolAndDriver) {
  EXPECT_EQ(VersionText("1.1.0", 0x00010001, "wirelink v1.1: OneWire(tm) thru COM-port interface."),
            "owtool 1.1.0\nwirelink driver 1.1: OneWire(tm) thru COM-port interface.\n");
  EXPECT_EQ(VersionText("2.0.0", 0x0002000C, ""), "owtool 2.0.0\nwirelink driver 2.12\n");
  EXPECT_EQ(VersionText("2.0.0", 0x0002000C, nullptr), "owtool 2.0.0\nwirelink driver 2.12\n");
  EXPECT_EQ(VersionText("1.1.0", 0x00010001, "wirelink v1.1: "), "owtool 1.1.0\nwirelink driver 1.1\n");
  // A text that disagrees with the number is shown whole.
  EXPECT_EQ(VersionText("1.2.0", 0x00010002, "wirelink v1.1: old text"),
            "owtool 1.2.0\nwirelink driver 1.2: wirelink v1.1: old text\n");
}

}  // namespace
}  // namespace owtool
