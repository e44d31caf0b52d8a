// heatview: the temperature of one DS18B20/DS18S20 on a 1-Wire bus, read
// through wirelink on the serial port named on the command line.
#include <QApplication>
#include <string>
#include <vector>

#include "window/main_form.h"

int main(int argc, char** argv) {
  // Qt takes its own options (-platform, -display, ...) out of argv; the rest
  // reach the form as bytes, so that the port name goes to the driver unchanged.
  QApplication application(argc, argv);
  heatview::TForm1 form(std::vector<std::string>(argv + 1, argv + argc));
  form.show();
  return QApplication::exec();
}
