// The bus master: what an adapter does on the 1-Wire bus, as the exports and
// the ROM search ask for it. Each kind of adapter is one implementation,
// chosen when the port is opened; everything above this seam (bytes, the
// search's choices, the record it keeps) is the same whatever drives the bus.
// Nothing here is exported from the shared library.
#ifndef WIRELINK_BUS_MASTER_H
#define WIRELINK_BUS_MASTER_H

#include <cstdint>

namespace wirelink {

constexpr int kRomBits = 64;  // positions of a ROM search pass
constexpr std::uint8_t kSearchRomCommand = 0xF0;
// The most slots one TouchBits call carries: a whole ROM code.
constexpr int kMaxTouchBits = 64;

// What one position of the ROM search read: the bit of every device still
// taking part, then its complement (wired-AND: 0 when any device has a 0).
struct SearchBits {
  std::uint8_t id;
  std::uint8_t cmp;
};

// The branch a search takes at a position: the bit all devices agree on, or
// where they differ, the branch asked for. Masters write it; the search
// records it; the rule is this one.
inline std::uint8_t SearchBranchTaken(const SearchBits& read, std::uint8_t branch) {
  return read.id != read.cmp ? read.id : branch;
}

// True when no device took part at the position (both bits read 1): the pass
// ends there, and no branch is written.
inline bool SearchNobodyLeft(const SearchBits& read) { return read.id == 1 && read.cmp == 1; }

// A byte as eight slots, least significant bit first: 1 a write-1 slot
// (which is also the read slot), 0 a write-0 slot.
inline void ByteToSlotBits(std::uint8_t value, std::uint8_t* bits) {
  for (int i = 0; i < 8; ++i) bits[i] = static_cast<std::uint8_t>((value >> i) & 1);
}

// The bits of `count` slots (at most eight), least significant first, in the
// top `count` places of a byte: a whole byte for eight.
inline std::uint8_t SlotBitsToByte(const std::uint8_t* bits, int count) {
  std::uint8_t value = 0;
  for (int i = 0; i < count; ++i) {
    value = static_cast<std::uint8_t>(value >> 1);
    if (bits[i] != 0) value = static_cast<std::uint8_t>(value | 0x80);
  }
  return value;
}

class BusMaster {
 public:
  virtual ~BusMaster() = default;

  // Sets up the port just opened, its settings loaded to be put back, for
  // this master: its time-outs, its first line speed. False with ErrPortIo
  // when the port refuses any of them; the caller then puts the port back
  // and closes it.
  virtual bool Start() = 0;

  // Before the port is closed: whatever the adapter still owes is taken in,
  // so that none of it greets the next opener. Leaves LastError alone.
  virtual void Finish() = 0;

  // Resets the bus. True when a device answered with a presence pulse. False
  // with ErrNone (the adapter answered, nobody is present), ErrNoEcho (no
  // adapter answers at all) or ErrPortIo (the port failed).
  virtual bool TouchReset() = 0;

  // Write slots for `count` bits (1 a write-1 slot, 0 a write-0 slot), whose
  // answers nobody needs: the master need not wait for them. False with
  // ErrPortIo when the master cannot get the line ready for slots, ErrNone
  // when a slot was not written (the later ones are not sent).
  virtual bool WriteBits(const std::uint8_t* bits, int count) = 0;

  // Slots for `count` bits (1..kMaxTouchBits; 1 a write-1 slot, which is
  // also the read slot), and what the bus showed in each, into `read`.
  // Returns how many slots completed, in order: all of them (ErrNone), or
  // fewer when a slot was not written or its answer did not come (ErrNone,
  // the later ones not done). -1 when none could start: ErrPortIo when the
  // line cannot be made ready, ErrPortState for a count outside 1..kMaxTouchBits.
  virtual int TouchBits(const std::uint8_t* bits, int count, std::uint8_t* read) = 0;

  // Sends `length` bytes (1 up to OWBlockMaxLength), least significant bit
  // first, and replaces each with the byte the bus returned (a byte of 0xFF
  // reads one), in as few exchanges with the adapter as it allows. False
  // with ErrPortIo when the line cannot be made ready, ErrNone when any slot
  // was not written or its answer was lost or damaged: the whole block then
  // fails, and `data` holds no result.
  virtual bool TouchBlock(std::uint8_t* data, std::uint32_t length) = 0;

  // One position of the ROM search: reads the bit and its complement, and
  // unless nobody took part, writes the branch taken (SearchBranchTaken with
  // `branch`). False with ErrNone when a slot was not written or its answer
  // did not come.
  virtual bool SearchTriplet(std::uint8_t branch, SearchBits* read) = 0;

  // A whole search pass after the Search ROM command: position i takes
  // branches[i] where the devices differ. Fills read[] for each position
  // done and sets *done to their count: all kRomBits, or fewer when a
  // position found nobody taking part (its entry is the last). False when a
  // position failed (as SearchTriplet; *done counts those before it).
  // One triplet per position here; a master whose adapter can walk a whole
  // pass in one exchange does it so.
  virtual bool SearchPass(const std::uint8_t* branches, SearchBits* read, int* done);

  // A search pass from its start: a reset, the Search ROM command, then the
  // pass as SearchPass. *present says whether a device answered the reset;
  // without one, no pass was made (*done 0) and LastError is the reset's:
  // ErrNone for a bus with nobody on it, ErrNoEcho or ErrPortIo. With one,
  // returns as SearchPass (false also when the command byte was not written).
  // Here one after the other; a master that can put them all in one
  // exchange does it so.
  virtual bool SearchFromReset(const std::uint8_t* branches, SearchBits* read, int* done, bool* present);
};

// The operations the exports make of any master's slots. Each returns as the
// master's operation it rests on.

// Eight write slots, least significant bit first: as WriteBits.
bool BusWriteByte(BusMaster& master, std::uint8_t value);
// Eight read slots. False as TouchBits: with ErrPortIo the byte is untouched;
// with ErrNone (a slot failed) it holds the bits read so far in its top bits.
bool BusReadByte(BusMaster& master, std::uint8_t* value);

}  // namespace wirelink

#endif
