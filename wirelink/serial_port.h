// The platform seam: the only way the driver reaches the operating system.
// One backend per platform (serial_posix.cpp, serial_win32.cpp), chosen by the
// build; tests put a scripted fake in its place.
#ifndef WIRELINK_SERIAL_PORT_H
#define WIRELINK_SERIAL_PORT_H

#include <cstdint>

namespace wirelink {

using SerialHandle = std::intptr_t;  // 0 stands for no port

class SerialPort {
 public:
  virtual ~SerialPort() = default;

  // Opens the device under the name exactly as given, exclusively.
  // Returns 0 when it cannot be opened or is held by someone else.
  virtual SerialHandle Open(const char* name) = 0;

  // Reads the port's current settings into the record the backend keeps for
  // the open port, amended to 8 data bits, no parity, one stop bit and a
  // binary line. False when the settings cannot be read (no serial port).
  virtual bool LoadSettings(SerialHandle port) = 0;

  // Applies the kept settings with this baud rate. False when refused, or when
  // the port did not take the baud rate asked for.
  virtual bool ApplySettings(SerialHandle port, std::uint32_t baud) = 0;

  // Raises DTR, then lowers RTS. Failures are not reported: not every port has the lines.
  virtual void SetControlLines(SerialHandle port) = 0;

  // Discards the input queue. Never touches bytes written but not yet sent.
  virtual void PurgeInput(SerialHandle port) = 0;

  // How many received bytes wait in the input queue; 0 when the query fails.
  virtual std::uint32_t BytesWaiting(SerialHandle port) = 0;

  // Blocks until a byte waits in the input queue or timeoutMs has passed.
  // True when a byte waits. Never returns early without a byte.
  virtual bool WaitForInput(SerialHandle port, std::uint32_t timeoutMs) = 0;

  // Reads one waiting byte. False when the read fails.
  virtual bool ReadByte(SerialHandle port, std::uint8_t* value) = 0;

  // Hands one byte to the port. False when the write fails.
  virtual bool WriteByte(SerialHandle port, std::uint8_t value) = 0;

  virtual void Close(SerialHandle port) = 0;

  // A millisecond counter that wraps around at 2^32.
  virtual std::uint32_t TickMs() = 0;

  virtual void SleepMs(std::uint32_t ms) = 0;
};

// The backend this build was made with.
SerialPort& PlatformSerialPort();

}  // namespace wirelink

#endif
