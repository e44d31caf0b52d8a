// The serial seam on Windows: the Win32 communications API, single bytes,
// synchronous, no overlapped I/O.
#include <windows.h>

#include <cstdint>

#include "serial_port.h"

namespace wirelink {
namespace {

HANDLE Handle(SerialHandle port) { return reinterpret_cast<HANDLE>(port); }

class Win32SerialPort final : public SerialPort {
 public:
  SerialHandle Open(const char* name) override {
    // Share mode 0: nobody else, in this process or another, opens it meanwhile.
    HANDLE h = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return 0;
    return reinterpret_cast<SerialHandle>(h);
  }

  bool LoadSettings(SerialHandle port) override {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(Handle(port), &dcb)) return false;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    // A binary line: an echo of 0x00 must not be dropped, an XOFF byte in an
    // echo must not stop the line, and a framing error must not block reads.
    dcb.fBinary = TRUE;
    dcb.fNull = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fAbortOnError = FALSE;
    dcb_ = dcb;
    return true;
  }

  bool ApplySettings(SerialHandle port, std::uint32_t baud) override {
    dcb_.BaudRate = baud;
    return SetCommState(Handle(port), &dcb_) != 0;
  }

  void SetControlLines(SerialHandle port) override {
    (void)EscapeCommFunction(Handle(port), SETDTR);
    (void)EscapeCommFunction(Handle(port), CLRRTS);
  }

  void PurgeInput(SerialHandle port) override {
    // The receive side only: clearing the transmit side would throw away
    // slot bytes not yet sent.
    (void)PurgeComm(Handle(port), PURGE_RXABORT | PURGE_RXCLEAR);
  }

  std::uint32_t BytesWaiting(SerialHandle port) override {
    DWORD errors = 0;
    COMSTAT status{};
    if (!ClearCommError(Handle(port), &errors, &status)) return 0;  // the line-error flags are of no use here
    return status.cbInQue;
  }

  bool WaitForInput(SerialHandle port, std::uint32_t timeoutMs) override {
    // Without overlapped I/O the port cannot be waited on with a deadline, so
    // it is asked once a millisecond: a bounded wait that costs no core.
    const DWORD start = GetTickCount();
    for (;;) {
      if (BytesWaiting(port) != 0) return true;
      if (GetTickCount() - start >= timeoutMs) return false;
      Sleep(1);
    }
  }

  bool ReadByte(SerialHandle port, std::uint8_t* value) override {
    DWORD count = 0;
    // A read that succeeds with no byte is no read.
    return ReadFile(Handle(port), value, 1, &count, nullptr) != 0 && count == 1;
  }

  bool WriteByte(SerialHandle port, std::uint8_t value) override {
    DWORD count = 0;
    // A write that the port did not take (a time-out) is no write: no echo will come.
    return WriteFile(Handle(port), &value, 1, &count, nullptr) != 0 && count == 1;
  }

  void Close(SerialHandle port) override { (void)CloseHandle(Handle(port)); }

  std::uint32_t TickMs() override { return GetTickCount(); }

  void SleepMs(std::uint32_t ms) override { Sleep(ms); }

 private:
  DCB dcb_{};  // the open port's settings, amended; every speed change applies them again
};

}  // namespace

SerialPort& PlatformSerialPort() {
  static Win32SerialPort port;
  return port;
}

}  // namespace wirelink
