// owtool: scan a 1-Wire bus and read its DS18x20 sensors from the command line.
// The decisions live in the roles' libraries (rounds, doctor, serve) and in
// cli's arguments and terminal sinks; this file only wires them to the process.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "arguments.h"
#include "doctor.h"
#include "exit_codes.h"
#include "port_inspect.h"
#include "sensor_memory.h"
#include "serve.h"
#include "session.h"
#include "small_file.h"
#include "system_pacer.h"
#include "terminal_sinks.h"
#include "wirelink.h"

namespace {

// The names file that --names gives, or the default one (which may be
// missing). Empty on success; otherwise the problem, naming the file.
std::string LoadSensorNames(const owtool::Options& options, onewire::SensorNames* names) {
  const std::string path = options.namesFile
                               ? *options.namesFile
                               : onewire::DefaultNamesPath(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
  if (path.empty()) return "";
  return onewire::LoadNames(path, options.namesFile.has_value(), names);
}

int RunDoctor(const owtool::Options& options, const onewire::SensorNames& names) {
  const auto pacer = owtool::MakeSystemPacer(false);
  const auto inspector = owtool::MakeSystemPortInspector();
  onewire::WirelinkBlockBus bus;
  return owtool::RunDoctor(options.port, names, bus, *pacer, *inspector, std::cout);
}

// Where read and serve remember the sensors found on this port; nowhere when
// neither XDG_CACHE_HOME nor HOME says.
std::unique_ptr<owtool::SensorMemory> SensorMemoryFor(const std::string& port) {
  const std::string path = owtool::SensorMemoryPath(port, std::getenv("XDG_CACHE_HOME"), std::getenv("HOME"));
  return path.empty() ? owtool::MakeNoSensorMemory() : owtool::MakeFileSensorMemory(path);
}

owtool::RoundKind RoundKindOf(owtool::Command command) {
  switch (command) {
    case owtool::Command::Scan: return owtool::RoundKind::Scan;
    case owtool::Command::Alarms: return owtool::RoundKind::Alarms;
    case owtool::Command::Configure: return owtool::RoundKind::Configure;
    default: return owtool::RoundKind::Read;
  }
}

int RunRounds(const owtool::Options& options, const onewire::SensorNames& names,
              const std::vector<onewire::RomCode>& chosen) {
  // Only a watch outlives one round; a single run keeps the usual meaning of ^C.
  const auto pacer = owtool::MakeSystemPacer(options.watchMs.has_value());
  onewire::WirelinkBlockBus bus;
  owtool::Presentation how;
  how.names = &names;
  how.fahrenheit = options.fahrenheit;
  how.timestamps = options.watchMs.has_value();
  const auto memory = SensorMemoryFor(options.port);
  const auto sink = owtool::MakeTerminalSink(options.json, how, std::cout, std::cerr);
  owtool::SessionPlan plan;
  plan.port = options.port;
  plan.rounds = RoundKindOf(options.command);
  plan.watchMs = options.watchMs;
  plan.forceParasite = options.parasite;
  plan.configure.resolutionBits = options.resolutionBits;
  if (options.alarmLow && options.alarmHigh) plan.configure.alarms = ds18x20::AlarmLimits{*options.alarmLow, *options.alarmHigh};
  plan.configure.save = options.save;
  return owtool::RunSession(plan, chosen, bus, *pacer, *memory, *sink);
}

int RunServe(const owtool::Options& options, const onewire::SensorNames& names,
             const std::vector<onewire::RomCode>& chosen) {
  owtool::ServeSettings settings;
  settings.port = options.port;
  settings.intervalMs = options.intervalMs.value_or(owtool::kDefaultServeIntervalMs);
  settings.mqtt = options.mqtt;
  settings.mqttUser = options.mqttUser;
  settings.mqttPasswordFile = options.mqttPasswordFile;
  settings.mqttId = options.mqttId;
  settings.metrics = options.metrics;
  settings.forceParasite = options.parasite;
  // The readings go to the sinks; the terminal gets the events and failures.
  owtool::Presentation how;
  how.names = &names;
  how.timestamps = true;
  owtool::EventLogSink log(how, std::cout, std::cerr);
  const auto pacer = owtool::MakeSystemPacer(true);
  onewire::WirelinkBlockBus bus;
  const auto memory = SensorMemoryFor(options.port);
  return owtool::RunServe(settings, chosen, names, bus, *pacer, *memory, log, std::cerr);
}

// The command line, after the settings of a --config file, which it
// overrides; *fromFile says how many of *args the file gave. Empty on
// success; else why the file cannot be used.
std::string ArgumentsWithSettings(const std::vector<std::string>& given, std::vector<std::string>* args,
                                  std::size_t* fromFile) {
  const std::optional<std::string> config = owtool::ConfigFileOf(given);
  if (config) {
    const onewire::SmallFile file = onewire::ReadSmallFile(*config, owtool::kLargestSettingsFile);
    if (file.trouble != onewire::FileTrouble::None) {
      return onewire::SmallFileProblem(file, "settings file", *config, owtool::kLargestSettingsFile);
    }
    if (const std::string problem = owtool::SettingsFileArguments(file.text, *config, args); !problem.empty()) {
      return problem;
    }
  }
  *fromFile = args->size();
  args->insert(args->end(), given.begin(), given.end());
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  using owtool::ParsedArguments;
  std::vector<std::string> args;
  std::size_t fromFile = 0;
  if (const std::string problem =
          ArgumentsWithSettings(std::vector<std::string>(argv + 1, argv + argc), &args, &fromFile);
      !problem.empty()) {
    std::cerr << "owtool: " << problem << "\n";
    return owtool::ExitUsage;
  }
  const ParsedArguments parsed = owtool::ParseArguments(args, fromFile);
  switch (parsed.action) {
    case ParsedArguments::Action::Help:
      std::cout << owtool::HelpText();
      return owtool::ExitOk;
    case ParsedArguments::Action::Version: {
      std::int32_t version = 0;
      const char* info = nullptr;
      GetInfo(&version, &info);
      std::cout << owtool::VersionText(OWTOOL_VERSION, version, info);
      return owtool::ExitOk;
    }
    case ParsedArguments::Action::UsageError:
      std::cerr << "owtool: " << parsed.error << "\nTry 'owtool --help' for more information.\n";
      return owtool::ExitUsage;
    case ParsedArguments::Action::Run:
      break;
  }

  const owtool::Options& options = parsed.options;
  // The driver reads WIRELINK_ADAPTER at each open, so the choice made on
  // the command line (or in the settings file) must be in place before the
  // first one, and must win over one the process inherited.
  if (options.adapter && setenv("WIRELINK_ADAPTER", options.adapter->c_str(), 1) != 0) {
    std::cerr << "owtool: cannot set WIRELINK_ADAPTER: " << std::strerror(errno) << "\n";
    return owtool::ExitUsage;
  }
  onewire::SensorNames names;
  if (const std::string problem = LoadSensorNames(options, &names); !problem.empty()) {
    std::cerr << "owtool: " << problem << "\n";
    return owtool::ExitUsage;
  }
  if (options.command == owtool::Command::Doctor) return RunDoctor(options, names);
  std::vector<onewire::RomCode> chosen;
  if (const std::string problem = onewire::ResolveSensors(options.sensors, names, &chosen); !problem.empty()) {
    std::cerr << "owtool: " << problem << "\nTry 'owtool --help' for more information.\n";
    return owtool::ExitUsage;
  }
  if (options.command == owtool::Command::Serve) return RunServe(options, names, chosen);
  return RunRounds(options, names, chosen);
}
