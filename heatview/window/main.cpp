// heatview: the temperature of one DS18B20/DS18S20 on a 1-Wire bus, read
// through wirelink on the serial port named on the command line.
#include <QApplication>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/command_line.h"
#include "core/main_form_logic.h"
#include "window/main_form.h"

namespace {

QtMessageHandler toolkitMessages = nullptr;

// While the application starts, a fatal message from the toolkit means that
// it could not reach the display it was given; it would abort, which is no
// exit status of ours. Its other messages go on as ever.
void StartupMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtFatalMsg) {
    std::fprintf(stderr, "heatview: %s\n",
                 heatview::DisplayFailedProblem(std::getenv("QT_QPA_PLATFORM"), std::getenv("DISPLAY"),
                                                std::getenv("WAYLAND_DISPLAY"))
                     .c_str());
    std::fflush(stderr);
    std::_Exit(heatview::NoDisplayExitStatus);
  }
  if (toolkitMessages != nullptr) {
    toolkitMessages(type, context, message);
  } else {
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
  }
}

}  // namespace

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

  // Without a display the toolkit would abort in its constructor.
  if (const std::string problem = heatview::NoDisplayProblem(plan.DisplayNamed, std::getenv("QT_QPA_PLATFORM"),
                                                             std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"));
      !problem.empty()) {
    std::fprintf(stderr, "heatview: %s\n", problem.c_str());
    return heatview::NoDisplayExitStatus;
  }

  // Qt takes its own options (-platform, -display, ...) out of argv; the port
  // reaches the driver as the bytes given, unchanged.
  toolkitMessages = qInstallMessageHandler(StartupMessages);
  QApplication application(argc, argv);
  qInstallMessageHandler(toolkitMessages);
  heatview::TForm1 form(plan.Operands, heatview::WirelinkPort(plan.Sensor));
  form.show();
  return QApplication::exec();
}
