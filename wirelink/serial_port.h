// The platform seam: the only way the driver reaches the operating system.
// One backend per platform (serial_posix.cpp, serial_win32.cpp), chosen by the
// build; tests put a scripted fake in its place.
//
// Whatever a backend changes on the port (line settings, flow control,
// time-outs, exclusivity, low latency) it keeps the port's own values of, and
// RestoreSettings puts them back: the port is the user's before OWOpen and
// after OWClose.
#ifndef WIRELINK_SERIAL_PORT_H
#define WIRELINK_SERIAL_PORT_H

#include <cstdint>

namespace wirelink {

using SerialHandle = std::intptr_t;  // 0 stands for no port

// What a read of one byte came to.
enum class SerialRead {
  Byte,      // a byte was read
  TimedOut,  // none arrived within the read time-out
  Failed,    // the port failed (unplugged, closed): no byte will come
};

class SerialPort {
 public:
  virtual ~SerialPort() = default;

  // Opens the device under the name exactly as given, exclusively, and asks
  // for low latency where the platform has it (best effort). Never hands out
  // descriptors 0 to 2 on POSIX. Returns 0 when it cannot be opened or is
  // held by someone else.
  virtual SerialHandle Open(const char* name) = 0;

  // Reads the port's current settings and time-outs and keeps them twice: as
  // found, for RestoreSettings, and amended to 8 data bits, no parity, one
  // stop bit, a binary line and no flow control, for ApplySettings.
  // False when the settings cannot be read (no serial port).
  virtual bool LoadSettings(SerialHandle port) = 0;

  // Applies the amended settings with this baud rate and reads them back.
  // False when refused, or when the port did not take the baud rate asked for.
  virtual bool ApplySettings(SerialHandle port, std::uint32_t baud) = 0;

  // How long ReadByte waits for a byte that has not arrived, and how long the
  // bytes of one WriteBytes may take to be accepted. False when the port refuses them.
  virtual bool SetTimeouts(SerialHandle port, std::uint32_t readMs, std::uint32_t writeMs) = 0;

  // Raises DTR, then lowers RTS. Failures are not reported: not every port has the lines.
  virtual void SetControlLines(SerialHandle port) = 0;

  // Discards the input queue. Never touches bytes written but not yet sent.
  virtual void PurgeInput(SerialHandle port) = 0;

  // How many received bytes wait in the input queue; 0 when the query fails.
  virtual std::uint32_t BytesWaiting(SerialHandle port) = 0;

  // Reads one byte. A byte already waiting is taken at once; otherwise the
  // read blocks (never spins) until one arrives or the read time-out has
  // passed in full.
  virtual SerialRead ReadByte(SerialHandle port, std::uint8_t* value) = 0;

  // Hands the bytes to the port, in order, within one write time-out for
  // them all. Returns how many it took: all of them, or fewer when the write
  // failed or the time-out passed first (the bytes after those taken are not
  // sent).
  virtual std::uint32_t WriteBytes(SerialHandle port, const std::uint8_t* data, std::uint32_t count) = 0;

  // One byte, as WriteBytes hands it over. False when it was not taken.
  bool WriteByte(SerialHandle port, std::uint8_t value) { return WriteBytes(port, &value, 1) == 1; }

  // Puts back what Open and LoadSettings changed: line settings, flow
  // control, time-outs, exclusivity, low latency. Failures are not reported:
  // the port is being let go, and a port that was pulled out has nothing to restore.
  virtual void RestoreSettings(SerialHandle port) = 0;

  virtual void Close(SerialHandle port) = 0;

  // A millisecond counter that wraps around at 2^32. The driver never
  // sleeps: every wait it makes is a read that blocks on the port.
  virtual std::uint32_t TickMs() = 0;
};

// The backend this build was made with.
SerialPort& PlatformSerialPort();

}  // namespace wirelink

#endif
