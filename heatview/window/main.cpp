// heatview: the temperature of one DS18B20/DS18S20 on a 1-Wire bus, read
// through wirelink on the serial port named on the command line.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/command_line.h"
#include "core/main_form_logic.h"
#include "window/main_form.h"

int main(int argc, char** argv) {
  // Before the toolkit, which needs a display: --help and --version do not.
  const heatview::StartPlan plan = heatview::PlanStart(std::vector<std::string>(argv + 1, argv + argc));
  switch (plan.Do) {
    case heatview::CommandLine::Action::Help:
      std::fputs(heatview::HelpText(heatview::DefaultPortName).c_str(), stdout);
      return EXIT_SUCCESS;
    case heatview::CommandLine::Action::Version:
      std::printf("heatview %s\n", HEATVIEW_VERSION);
      return EXIT_SUCCESS;
    case heatview::CommandLine::Action::Usage:
      std::fprintf(stderr, "heatview: %s\n", plan.Problem.c_str());
      if (plan.ShowUsageLine) {
        std::fprintf(stderr, "%s\nTry 'heatview --help' for more.\n", heatview::UsageLine().c_str());
      }
      return heatview::UsageExitStatus;
    case heatview::CommandLine::Action::Run:
      break;
  }

  // Qt takes its own options (-platform, -display, ...) out of argv; the port
  // reaches the driver as the bytes given, unchanged.
  QApplication application(argc, argv);
  heatview::TForm1 form(plan.Operands, heatview::WirelinkPort(plan.Sensor));
  form.show();
  return QApplication::exec();
}
