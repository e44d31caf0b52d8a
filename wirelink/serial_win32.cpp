// The serial seam on Windows: the Win32 communications API, synchronous, no
// overlapped I/O. Every wait is a ReadFile or WriteFile that the port's comm
// time-outs bound; nothing here sleeps or polls.
#include <windows.h>

#include <cstdint>

#include "serial_port.h"

namespace wirelink {
namespace {

HANDLE Handle(SerialHandle port) { return reinterpret_cast<HANDLE>(port); }

// Handle 0 is the closed driver's: every call on it fails.
bool Valid(SerialHandle port) { return port != 0; }

// The port's settings for the driver, from the settings found on it.
DCB DriverSettings(DCB dcb) {
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  // A binary line: an echo of 0x00 must not be dropped, an XOFF byte in an
  // echo must not stop the line, and a framing error must not block reads.
  dcb.fBinary = TRUE;
  dcb.fParity = FALSE;
  dcb.fNull = FALSE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fErrorChar = FALSE;
  dcb.fAbortOnError = FALSE;
  // No hardware flow control: the adapter has no handshake lines, so a CTS
  // or DSR that never rises would hold every slot byte back. DTR and RTS are
  // plain outputs, which EscapeCommFunction can then set (it cannot while
  // the driver runs them as handshake lines).
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fRtsControl = RTS_CONTROL_DISABLE;
  return dcb;
}

class Win32SerialPort final : public SerialPort {
 public:
  SerialHandle Open(const char* name) override {
    saved_ = Saved{};
    // Share mode 0: nobody else, in this process or another, opens it meanwhile.
    // Windows has no general low-latency request (a USB adapter's latency
    // timer is its driver's own setting), so none is made.
    HANDLE h = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return 0;
    return reinterpret_cast<SerialHandle>(h);
  }

  bool LoadSettings(SerialHandle port) override {
    if (!Valid(port)) return false;
    Saved found;
    found.dcb.DCBlength = sizeof found.dcb;
    if (!GetCommState(Handle(port), &found.dcb)) return false;
    if (!GetCommTimeouts(Handle(port), &found.timeouts)) return false;
    found.loaded = true;
    saved_ = found;
    settings_ = DriverSettings(found.dcb);
    return true;
  }

  bool ApplySettings(SerialHandle port, std::uint32_t baud) override {
    if (!Valid(port) || !saved_.loaded) return false;
    DCB dcb = settings_;
    dcb.BaudRate = baud;
    if (!SetCommState(Handle(port), &dcb)) return false;
    // A driver may take a setting it cannot make and keep its own: only what
    // the port reports back counts.
    DCB now{};
    now.DCBlength = sizeof now;
    if (!GetCommState(Handle(port), &now)) return false;
    return now.BaudRate == baud && now.ByteSize == dcb.ByteSize && now.Parity == dcb.Parity &&
           now.StopBits == dcb.StopBits;
  }

  bool SetTimeouts(SerialHandle port, std::uint32_t readMs, std::uint32_t writeMs) override {
    if (!Valid(port)) return false;
    COMMTIMEOUTS timeouts{};
    // ReadIntervalTimeout and ReadTotalTimeoutMultiplier both MAXDWORD, with
    // a constant between 0 and MAXDWORD: ReadFile returns at once with a byte
    // that waits, as soon as one arrives, or with none after the constant.
    // The wait is the system's, not a loop of ours. A constant of 0 would
    // mean no time-out at all; a read time-out of 0 means "only what
    // waits", which MAXDWORD, 0, 0 gives.
    timeouts.ReadIntervalTimeout = MAXDWORD;
    if (readMs != 0) {
      timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
      timeouts.ReadTotalTimeoutConstant = readMs < MAXDWORD ? readMs : MAXDWORD - 1;
    }
    // A write constant of 0 would mean no bound: the shortest bound instead.
    timeouts.WriteTotalTimeoutMultiplier = 0;
    timeouts.WriteTotalTimeoutConstant = writeMs != 0 ? writeMs : 1;
    return SetCommTimeouts(Handle(port), &timeouts) != 0;
  }

  void SetControlLines(SerialHandle port) override {
    if (!Valid(port)) return;
    (void)EscapeCommFunction(Handle(port), SETDTR);
    (void)EscapeCommFunction(Handle(port), CLRRTS);
  }

  void PurgeInput(SerialHandle port) override {
    // The receive side only: clearing the transmit side would throw away
    // slot bytes not yet sent.
    if (Valid(port)) (void)PurgeComm(Handle(port), PURGE_RXABORT | PURGE_RXCLEAR);
  }

  std::uint32_t BytesWaiting(SerialHandle port) override {
    if (!Valid(port)) return 0;
    DWORD errors = 0;
    COMSTAT status{};
    if (!ClearCommError(Handle(port), &errors, &status)) return 0;  // the line-error flags are of no use here
    return status.cbInQue;
  }

  SerialRead ReadByte(SerialHandle port, std::uint8_t* value) override {
    if (!Valid(port)) return SerialRead::Failed;
    DWORD count = 0;
    // The comm time-outs end the wait: a read that succeeds with no byte has
    // timed out; a read that fails will not succeed later (the port is gone).
    if (!ReadFile(Handle(port), value, 1, &count, nullptr)) return SerialRead::Failed;
    return count == 1 ? SerialRead::Byte : SerialRead::TimedOut;
  }

  std::uint32_t WriteBytes(SerialHandle port, const std::uint8_t* data, std::uint32_t count) override {
    if (!Valid(port)) return 0;
    DWORD taken = 0;
    // The write time-out bounds the whole call. A write that fails or times
    // out still reports the bytes the port took, which are on their way and
    // will be echoed; the rest were not sent.
    (void)WriteFile(Handle(port), data, count, &taken, nullptr);
    return taken <= count ? taken : count;
  }

  void RestoreSettings(SerialHandle port) override {
    if (!Valid(port)) return;
    if (saved_.loaded) {
      (void)SetCommState(Handle(port), &saved_.dcb);
      (void)SetCommTimeouts(Handle(port), &saved_.timeouts);
    }
    saved_ = Saved{};
  }

  void Close(SerialHandle port) override {
    if (Valid(port)) (void)CloseHandle(Handle(port));
  }

  std::uint32_t TickMs() override { return GetTickCount(); }

 private:
  // What the port was like before we changed it.
  struct Saved {
    bool loaded = false;
    DCB dcb{};
    COMMTIMEOUTS timeouts{};
  };

  Saved saved_;
  DCB settings_{};  // the open port's settings for the driver; every speed change applies them again
};

}  // namespace

SerialPort& PlatformSerialPort() {
  static Win32SerialPort port;
  return port;
}

}  // namespace wirelink
