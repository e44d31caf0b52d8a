/*
 * wirelink: a 1-Wire bus driver over an ordinary serial port.
 *
 * The bus hangs on the port through a passive adapter that ties TX and RX to
 * the data line; every bus signal is one serial byte judged by its echo.
 * The driver serves one port per process and takes no lock: callers make
 * their calls from one thread at a time.
 */
#ifndef WIRELINK_H
#define WIRELINK_H

#include <stddef.h>
#include <stdint.h>

/* The exports use the Windows API calling convention on 32-bit Windows. */
#if defined(_WIN32) && !defined(_WIN64)
#define WLCALL __stdcall
#else
#define WLCALL
#endif

/* Building the library: exports come from the export list on Windows and from
   default visibility elsewhere. Using it: imports from wirelink.dll on Windows,
   unless WIRELINK_STATIC says the driver is linked in. */
#if defined(WIRELINK_BUILD)
#if defined(_WIN32)
#define WLAPI
#else
#define WLAPI __attribute__((visibility("default")))
#endif
#elif defined(_WIN32) && !defined(WIRELINK_STATIC)
#define WLAPI __declspec(dllimport)
#else
#define WLAPI
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A one-byte boolean: 1 for true, 0 for false. */
typedef uint8_t OWBool;

/* The open port: a Windows HANDLE, or a POSIX file descriptor; 0 when none. */
typedef intptr_t OWHandle;

/* Codes left in the driver's last-error slot, read and cleared by OWGetLastError. */
enum {
  ErrNone = 0,      /* no failure recorded */
  ErrNoEcho = 1,    /* the adapter gives no echo */
  ErrPortState = 4, /* the call does not fit the driver's state */
  ErrPortIo = 6,    /* a port operation failed */
  ErrAdapterSetting = 7 /* WIRELINK_ADAPTER names no adapter: auto, passive or ds2480b */
};

/* The longest block OWBlock takes, in bytes. A passive adapter turns each
   byte into eight slot bytes whose echoes wait in the serial port's input
   queue, and a terminal's queue holds 4096 bytes: 511 bytes make 4088 slot
   bytes, which fit beside the echoes of one byte written just before, and
   take 355 ms on the line at 115200 baud. */
enum { OWBlockMaxLength = 511 };

/* The caller-owned position of a ROM search: 21 bytes, no gaps. */
typedef struct SearchState {
  uint8_t Found;                 /* 1 when this step found a device */
  uint8_t RomCode[8];            /* family code first, CRC byte last */
  uint8_t CmpIdBit;              /* working */
  uint8_t IdBit;                 /* working */
  uint8_t IdBitNumber;           /* working */
  uint8_t LastDeviceFlag;        /* 1 when the previous step found the last device */
  uint8_t LastDiscrepancy;       /* 0 when no branch is left to take */
  uint8_t LastFamilyDiscrepancy; /* kept up to date, read by nobody */
  uint8_t RomByteNumber;         /* working */
  uint8_t RomByteMask;           /* working */
  uint8_t Reserved;              /* working */
  uint8_t LastZero;              /* working */
  uint8_t SearchDirection;       /* working */
  uint8_t Crc8;                  /* working */
} SearchState;

/* Opens and sets up the named serial port (the name is used as given). The
   environment variable WIRELINK_ADAPTER says what is behind it, in any case:
   unset, empty or "auto" found out by a probe, "passive" a passive TX/RX
   adapter, "ds2480b" a DS2480B line driver.
   False: ErrPortState with a port already open or a null/empty name;
   ErrAdapterSetting for another WIRELINK_ADAPTER value (the port untouched);
   ErrPortIo when the port cannot be opened, is no serial port or refuses its settings. */
WLAPI OWBool WLCALL OWOpen(const char* name);

/* Closes the open port. False with ErrPortState when none is open. */
WLAPI OWBool WLCALL OWClose(void);

/* The open port's handle, 0 when none; clears the last error. */
WLAPI OWHandle WLCALL OWPort(void);

/* The kind of adapter the open port is driven as: 0 no port open, 1 a
   passive adapter, 2 a DS2480B. Clears the last error. */
WLAPI int32_t WLCALL OWAdapter(void);

/* The DS2480B's chip revision (bits 4-2 of its reset response, the last one
   it gave), 0 for a passive adapter or no port open. Clears the last error. */
WLAPI int32_t WLCALL OWAdapterRevision(void);

/* Returns the last error code and clears it. */
WLAPI int32_t WLCALL OWGetLastError(void);

/* Stores the version (major in the high 16 bits, minor in the low) and the
   driver's information text. Both pointers must address writable storage. */
WLAPI void WLCALL GetInfo(int32_t* version, const char** info);

/* Resets the bus. True when at least one device answered with a presence pulse.
   False with ErrNone: the adapter echoed but nobody answered; ErrNoEcho: no echo
   and the loop-back test failed; ErrPortIo: a port failure. */
WLAPI OWBool WLCALL OWReset(void);

/* Writes one byte in eight time slots, least significant bit first (low 8 bits count).
   False with ErrPortIo when the line speed cannot be set, ErrNone when a slot was not written. */
WLAPI OWBool WLCALL OWSend(uint32_t value);

/* Reads one byte in eight read slots. False with ErrPortIo when the line speed
   cannot be set (the byte untouched), ErrNone when a slot failed (the byte holds
   the bits read so far in its top bits). */
WLAPI OWBool WLCALL OWResive(uint8_t* value);

/* Sends length bytes, each in eight time slots least significant bit first,
   and replaces each with the byte the bus returned (send 0xFF to read a byte),
   in as few exchanges with the adapter as it allows: one for a passive one.
   False with ErrPortState for a null buffer or a length of 0 or more than
   OWBlockMaxLength, with ErrPortIo when no port is open or the line speed
   cannot be set, with ErrNone when a slot was not written or its echo was lost
   or damaged: the whole block fails (after a lost or damaged echo, the next
   exchange first waits for a quiet line). After a failure the buffer's
   contents are undefined. */
WLAPI OWBool WLCALL OWBlock(uint8_t* data, uint32_t length);

/* Advances the caller's running Dallas/Maxim CRC-8 by one byte (low 8 bits of data). */
WLAPI void WLCALL OWCRC(uint8_t* crc, uint32_t data);

/* Starts a ROM search over the caller's record. True when the step ran without
   a port or adapter failure; whether a device was found is in state->Found. */
WLAPI OWBool WLCALL OWFindFirst(SearchState* state);

/* Goes on with the search that the record holds. Results as OWFindFirst. */
WLAPI OWBool WLCALL OWFindNext(SearchState* state);

#ifdef __cplusplus
}
#endif

/* The layout checks need C++11 or C11; older callers compile the header
   without them. Microsoft's compiler reports C++98 in __cplusplus unless told
   otherwise, but has static_assert since Visual Studio 2010. */
#if defined(__cplusplus) && (__cplusplus >= 201103L || (defined(_MSC_VER) && _MSC_VER >= 1600))
static_assert(sizeof(SearchState) == 21, "SearchState is 21 bytes");
static_assert(offsetof(SearchState, RomCode) == 1, "RomCode at offset 1");
static_assert(offsetof(SearchState, CmpIdBit) == 9, "CmpIdBit at offset 9");
static_assert(offsetof(SearchState, IdBitNumber) == 11, "IdBitNumber at offset 11");
static_assert(offsetof(SearchState, LastDiscrepancy) == 13, "LastDiscrepancy at offset 13");
static_assert(offsetof(SearchState, RomByteNumber) == 15, "RomByteNumber at offset 15");
static_assert(offsetof(SearchState, Reserved) == 17, "Reserved at offset 17");
static_assert(offsetof(SearchState, Crc8) == 20, "Crc8 at offset 20");
#elif !defined(__cplusplus) && defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
_Static_assert(sizeof(SearchState) == 21, "SearchState is 21 bytes");
_Static_assert(offsetof(SearchState, RomCode) == 1, "RomCode at offset 1");
_Static_assert(offsetof(SearchState, IdBitNumber) == 11, "IdBitNumber at offset 11");
_Static_assert(offsetof(SearchState, LastDiscrepancy) == 13, "LastDiscrepancy at offset 13");
_Static_assert(offsetof(SearchState, Crc8) == 20, "Crc8 at offset 20");
#endif

#endif /* WIRELINK_H */
