// The Win32 serial backend on its own, through the seam, against the
// simulator on a COM port (one DS18B20 on the bus): the settings it applies
// and reads back, the comm time-outs that make its reads block, and the
// port's own settings and time-outs put back by RestoreSettings.
// Usage: win_serial_backend_test PORT
#include <windows.h>

#include <cstdint>
#include <cstdio>

#include "serial_port.h"

namespace {

int passed = 0;
int failed = 0;

void Check(bool ok, const char* what) {
  if (ok) {
    ++passed;
    std::printf("ok     %s\n", what);
  } else {
    ++failed;
    std::printf("FAILED %s\n", what);
  }
  std::fflush(stdout);
}

HANDLE Handle(wirelink::SerialHandle port) { return reinterpret_cast<HANDLE>(port); }

double NowMs() {
  LARGE_INTEGER frequency;
  LARGE_INTEGER now;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&now);
  return 1000.0 * static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

DCB CommState(HANDLE h) {
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(h, &dcb)) dcb.BaudRate = 0;
  return dcb;
}

// The fields the backend changes, compared one by one.
bool SameFields(const DCB& a, const DCB& b) {
  return a.BaudRate == b.BaudRate && a.ByteSize == b.ByteSize && a.Parity == b.Parity && a.StopBits == b.StopBits &&
         a.fBinary == b.fBinary && a.fParity == b.fParity && a.fOutxCtsFlow == b.fOutxCtsFlow &&
         a.fOutxDsrFlow == b.fOutxDsrFlow && a.fDsrSensitivity == b.fDsrSensitivity &&
         a.fDtrControl == b.fDtrControl && a.fRtsControl == b.fRtsControl && a.fOutX == b.fOutX &&
         a.fInX == b.fInX && a.fNull == b.fNull && a.fErrorChar == b.fErrorChar &&
         a.fAbortOnError == b.fAbortOnError;
}

void PrintFields(const char* label, const DCB& d) {
  std::printf("       %s: %lu baud, %u bits, parity %u, stop %u, cts %u dsr %u dsrsens %u dtr %u rts %u xon %u/%u\n",
              label, static_cast<unsigned long>(d.BaudRate), d.ByteSize, d.Parity, d.StopBits, d.fOutxCtsFlow,
              d.fOutxDsrFlow, d.fDsrSensitivity, d.fDtrControl, d.fRtsControl, d.fOutX, d.fInX);
}

bool SameTimeouts(const COMMTIMEOUTS& a, const COMMTIMEOUTS& b) {
  return a.ReadIntervalTimeout == b.ReadIntervalTimeout &&
         a.ReadTotalTimeoutMultiplier == b.ReadTotalTimeoutMultiplier &&
         a.ReadTotalTimeoutConstant == b.ReadTotalTimeoutConstant &&
         a.WriteTotalTimeoutMultiplier == b.WriteTotalTimeoutMultiplier &&
         a.WriteTotalTimeoutConstant == b.WriteTotalTimeoutConstant;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: win_serial_backend_test PORT\n");
    return 2;
  }
  const char* name = argv[1];
  wirelink::SerialPort& serial = wirelink::PlatformSerialPort();

  const wirelink::SerialHandle port = serial.Open(name);
  Check(port != 0, "Open");
  if (port == 0) {
    std::printf("%d passed, %d failed\n", passed, failed);
    return 1;
  }
  const HANDLE h = Handle(port);

  // The user's settings, unlike the driver's in the fields it changes. A
  // pseudo-terminal keeps 8 data bits and no parity whatever it is asked
  // (Linux's pty driver), so those two are asked for but not counted on.
  DCB user = CommState(h);
  user.BaudRate = 4800;
  user.ByteSize = 7;
  user.Parity = EVENPARITY;
  user.StopBits = TWOSTOPBITS;
  user.fOutxCtsFlow = TRUE;
  user.fRtsControl = RTS_CONTROL_HANDSHAKE;
  user.fOutX = TRUE;
  user.fInX = TRUE;
  COMMTIMEOUTS userTimeouts = {11, 12, 13, 14, 15};
  Check(SetCommState(h, &user) != 0 && SetCommTimeouts(h, &userTimeouts) != 0, "the user's settings are set");
  // What the port made of them is what must come back.
  const DCB before = CommState(h);
  COMMTIMEOUTS timeoutsBefore{};
  Check(GetCommTimeouts(h, &timeoutsBefore) != 0 && SameTimeouts(timeoutsBefore, userTimeouts),
        "the port keeps the user's time-outs");
  PrintFields("user's", before);
  Check(before.BaudRate == 4800 && before.StopBits == TWOSTOPBITS && before.fOutxCtsFlow && before.fOutX &&
            before.fInX,
        "the port keeps the user's 4800 baud, two stop bits, CTS and XON/XOFF flow control");

  Check(serial.LoadSettings(port), "LoadSettings");
  Check(serial.ApplySettings(port, 9600), "ApplySettings 9600");
  DCB now = CommState(h);
  PrintFields("driver's", now);
  Check(now.BaudRate == 9600 && now.ByteSize == 8 && now.Parity == NOPARITY && now.StopBits == ONESTOPBIT,
        "the port runs 9600 8N1");
  Check(!now.fOutxCtsFlow && !now.fOutxDsrFlow && !now.fDsrSensitivity && !now.fOutX && !now.fInX &&
            now.fRtsControl != RTS_CONTROL_HANDSHAKE && now.fRtsControl != RTS_CONTROL_TOGGLE &&
            now.fDtrControl != DTR_CONTROL_HANDSHAKE,
        "no flow control while the port is the driver's");
  Check(serial.ApplySettings(port, 115200) && CommState(h).BaudRate == 115200, "ApplySettings 115200");

  Check(serial.SetTimeouts(port, 50, 1000), "SetTimeouts 50, 1000");
  COMMTIMEOUTS set{};
  const COMMTIMEOUTS blocking = {MAXDWORD, MAXDWORD, 50, 0, 1000};
  Check(GetCommTimeouts(h, &set) != 0 && SameTimeouts(set, blocking),
        "reads block up to 50 ms in ReadFile, writes up to 1000 ms");

  // A reset at 9600 baud: the simulated DS18B20 answers with a presence pulse.
  std::uint8_t echo = 0;
  Check(serial.ApplySettings(port, 9600) && serial.WriteByte(port, 0xF0), "WriteByte of a reset");
  Check(serial.ReadByte(port, &echo) == wirelink::SerialRead::Byte && echo >= 0x10 && echo <= 0xE0,
        "ReadByte gives the reset's echo with a presence pulse");

  // Nothing more is on its way: the read waits the whole time-out in the
  // system, then reports it. (The lower bound is the system's promise; the
  // timer's granularity is allowed for.)
  double start = NowMs();
  const wirelink::SerialRead none = serial.ReadByte(port, &echo);
  const double waited = NowMs() - start;
  std::printf("       an empty read returned after %.1f ms\n", waited);
  Check(none == wirelink::SerialRead::TimedOut, "ReadByte with nothing coming times out");
  Check(waited >= 49.0, "and only once its 50 ms have passed");

  // With a long time-out, a byte still ends the wait when it arrives: the
  // read waits for the byte, not for the time-out.
  Check(serial.SetTimeouts(port, 20000, 1000), "SetTimeouts 20000, 1000");
  start = NowMs();
  const bool wrote = serial.WriteByte(port, 0xF0);
  const wirelink::SerialRead got = serial.ReadByte(port, &echo);
  const double took = NowMs() - start;
  std::printf("       a reset's echo came after %.1f ms with a 20 s time-out\n", took);
  Check(wrote && got == wirelink::SerialRead::Byte && took < 10000.0, "ReadByte returns with the byte, not the time-out");
  Check(serial.BytesWaiting(port) == 0, "nothing left waiting");

  // Several slot bytes in one WriteFile: after the reset the sensor waits for
  // a ROM command and holds no slot low, so every write-1 slot echoes 0xFF.
  Check(serial.SetTimeouts(port, 50, 1000) && serial.ApplySettings(port, 115200), "back to 50 ms, at 115200");
  const std::uint8_t slots[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                  0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  Check(serial.WriteBytes(port, slots, 16) == 16, "WriteBytes hands over 16 slot bytes in one call");
  int echoed = 0;
  while (echoed < 16 && serial.ReadByte(port, &echo) == wirelink::SerialRead::Byte && echo == 0xFF) ++echoed;
  Check(echoed == 16, "and their 16 echoes come back");

  Check(serial.SetTimeouts(port, 0, 1000), "SetTimeouts 0, 1000");
  Check(GetCommTimeouts(h, &set) != 0 && set.ReadIntervalTimeout == MAXDWORD && set.ReadTotalTimeoutMultiplier == 0 &&
            set.ReadTotalTimeoutConstant == 0,
        "a read time-out of 0 takes only what waits");
  Check(serial.ReadByte(port, &echo) == wirelink::SerialRead::TimedOut, "and an empty read then times out at once");

  serial.RestoreSettings(port);
  DCB after = CommState(h);
  PrintFields("restored", after);
  Check(SameFields(after, before), "RestoreSettings puts the user's settings back");
  COMMTIMEOUTS timeoutsAfter{};
  Check(GetCommTimeouts(h, &timeoutsAfter) != 0 && SameTimeouts(timeoutsAfter, userTimeouts),
        "RestoreSettings puts the user's time-outs back");
  serial.Close(port);

  // The settings stay with the port once the handle is closed.
  const HANDLE again = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  Check(again != INVALID_HANDLE_VALUE, "the port opens again after Close");
  if (again != INVALID_HANDLE_VALUE) {
    Check(SameFields(CommState(again), before), "and has the user's settings");
    COMMTIMEOUTS fresh{};
    if (GetCommTimeouts(again, &fresh)) {
      std::printf("       time-outs on a new handle: %lu %lu %lu %lu %lu\n",
                  static_cast<unsigned long>(fresh.ReadIntervalTimeout),
                  static_cast<unsigned long>(fresh.ReadTotalTimeoutMultiplier),
                  static_cast<unsigned long>(fresh.ReadTotalTimeoutConstant),
                  static_cast<unsigned long>(fresh.WriteTotalTimeoutMultiplier),
                  static_cast<unsigned long>(fresh.WriteTotalTimeoutConstant));
    }
    CloseHandle(again);
  }

  // The closed driver's handle: every call fails, none waits.
  Check(serial.ReadByte(0, &echo) == wirelink::SerialRead::Failed, "ReadByte on no port fails");
  Check(!serial.WriteByte(0, 0xF0), "WriteByte on no port fails");
  Check(serial.WriteBytes(0, slots, 16) == 0, "WriteBytes on no port takes nothing");
  Check(!serial.LoadSettings(0) && !serial.ApplySettings(0, 9600) && !serial.SetTimeouts(0, 50, 1000),
        "settings on no port fail");

  std::printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
