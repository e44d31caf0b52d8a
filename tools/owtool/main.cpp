// owtool: scan a 1-Wire bus and read its DS18x20 sensors from the command line.
// The decisions live in owtool_core; this file only wires it to the process.
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "arguments.h"
#include "bus.h"
#include "doctor.h"
#include "exit_codes.h"
#include "names.h"
#include "port_inspect.h"
#include "session.h"
#include "system_pacer.h"
#include "wirelink.h"

int main(int argc, char** argv) {
  using owtool::ParsedArguments;
  const ParsedArguments parsed = owtool::ParseArguments(std::vector<std::string>(argv + 1, argv + argc));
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

  if (parsed.options.command == owtool::Command::Doctor) {
    owtool::SensorNames names;
    const std::string error =
        owtool::LoadNames(owtool::DefaultNamesPath(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME")), false, &names);
    if (!error.empty()) {
      std::cerr << "owtool: " << error << "\n";
      return owtool::ExitUsage;
    }
    const auto pacer = owtool::MakeSystemPacer(false);
    const auto inspector = owtool::MakeSystemPortInspector();
    owtool::WirelinkBus bus;
    return owtool::RunDoctor(parsed.options.port, names, bus, *pacer, *inspector, std::cout);
  }

  // Only a watch outlives one round; a single run keeps the usual meaning of ^C.
  const auto pacer = owtool::MakeSystemPacer(parsed.options.watchMs.has_value());
  owtool::WirelinkBus bus;
  return owtool::RunSession(parsed.options, bus, *pacer, std::cout, std::cerr);
}
