// heatview: the temperature of one DS18B20/DS18S20 on a 1-Wire bus, read
// through wirelink on the serial port named on the command line.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "core/command_line.h"
#include "core/main_form_logic.h"
#include "rom_code.h"
#include "window/main_form.h"

int main(int argc, char** argv) {
  // Before the toolkit, which needs a display: --help and --version do not.
  const heatview::CommandLine line = heatview::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  switch (line.Do) {
    case heatview::CommandLine::Action::Help:
      std::fputs(heatview::HelpText(heatview::DefaultPortName).c_str(), stdout);
      return EXIT_SUCCESS;
    case heatview::CommandLine::Action::Version:
      std::printf("heatview %s\n", HEATVIEW_VERSION);
      return EXIT_SUCCESS;
    case heatview::CommandLine::Action::Usage:
      std::fprintf(stderr, "heatview: %s\n%s\nTry 'heatview --help' for more.\n", line.Problem.c_str(),
                   heatview::UsageLine().c_str());
      return 2;
    case heatview::CommandLine::Action::Run:
      break;
  }
  std::optional<onewire::RomCode> sensor;
  if (line.Operands.size() >= 2) {
    const std::string problem = heatview::ResolveSensorOperand(line.Operands[1], &sensor);
    if (!problem.empty()) {
      std::fprintf(stderr, "heatview: %s\n", problem.c_str());
      return 2;
    }
  }

  // Qt takes its own options (-platform, -display, ...) out of argv; the port
  // reaches the driver as the bytes given, unchanged.
  QApplication application(argc, argv);
  heatview::TForm1 form(line.Operands, heatview::WirelinkPort(sensor));
  form.show();
  return QApplication::exec();
}
