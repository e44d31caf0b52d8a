// The fuzz targets run the driver on the fake port only. In place of the
// platform's backend stands one that stops the run, so that a path reaching a
// real device is found at once instead of opening whatever the name says.
#include <cstdio>
#include <cstdlib>

#include "serial_port.h"

namespace wirelink {

namespace {

[[noreturn]] void Unexpected(const char* call) {
  std::fprintf(stderr, "the driver reached the platform serial port (%s) during a fuzz run\n", call);
  std::abort();
}

class NoPlatformPort : public SerialPort {
 public:
  SerialHandle Open(const char*) override { Unexpected("Open"); }
  bool LoadSettings(SerialHandle) override { Unexpected("LoadSettings"); }
  bool ApplySettings(SerialHandle, std::uint32_t) override { Unexpected("ApplySettings"); }
  void SetControlLines(SerialHandle) override { Unexpected("SetControlLines"); }
  void PurgeInput(SerialHandle) override { Unexpected("PurgeInput"); }
  std::uint32_t BytesWaiting(SerialHandle) override { Unexpected("BytesWaiting"); }
  bool SetTimeouts(SerialHandle, std::uint32_t, std::uint32_t) override { Unexpected("SetTimeouts"); }
  SerialRead ReadByte(SerialHandle, std::uint8_t*) override { Unexpected("ReadByte"); }
  std::uint32_t WriteBytes(SerialHandle, const std::uint8_t*, std::uint32_t) override { Unexpected("WriteBytes"); }
  void RestoreSettings(SerialHandle) override { Unexpected("RestoreSettings"); }
  void Close(SerialHandle) override { Unexpected("Close"); }
  std::uint32_t TickMs() override { Unexpected("TickMs"); }
};

}  // namespace

SerialPort& PlatformSerialPort() {
  static NoPlatformPort port;
  return port;
}

}  // namespace wirelink
