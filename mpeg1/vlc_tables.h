// Variable-length-code tables of the macroblock and block layers (ISO/IEC 11172-2 Annex B)
// and the one-look-up decoders that use them.
#pragma once

#include <cstdint>

#include "mpeg1/bit_reader.h"

namespace kelmira {

struct VlcEntry {
  int32_t value;
  int32_t length;  // 0: the bit pattern begins no valid code (value -1)
};

// The same in two bytes, for the large macroblock-layer tables: 2048 entries of 4 KiB each
// stay in the first-level cache beside the block path's tables.
struct ShortVlcEntry {
  int8_t value;
  uint8_t length;  // 0: invalid (value -1)
};

struct MacroblockTypeEntry {
  bool quant;
  bool motion_forward;
  bool motion_backward;
  bool pattern;
  bool intra;
  int32_t length;
};

constexpr int32_t AddressStuffing = 34;
constexpr int32_t AddressEscape = 35;

// Run values of a packed run/level entry (bits 15-10 run, 9-4 level, 3-0 length code).
constexpr int32_t RunEscape = 61;
constexpr int32_t RunEndOfBlock = 62;
constexpr int32_t RunInvalid = 63;

// The I-picture type codes by their first two bits: 1 for 01 (quantiser), 0 otherwise.
extern const uint8_t intra_type_table[4];
extern const VlcEntry pattern_table[512];

// Built once per decoder. Decoders run on the decode step's thread and consume exactly the
// code's length. Each reads through the decoder's reader, which refills when fewer than 2
// words are left, or through the `bits` given, a BitReader or RegisterBits whose words the
// caller has made sure are buffered. Inline: the macroblock layer calls them for every
// macroblock, and the commonest address increment (a single 1 bit, nearly every time) needs
// no table at all.
class MacroblockVlc {
 public:
  MacroblockVlc();
  // 1-33, AddressStuffing, AddressEscape, or -1 (nothing consumed) for an invalid code.
  int32_t DecodeAddressIncrement() { return DecodeAddressIncrement(*bit_reader); }
  template <class Bits>
  int32_t DecodeAddressIncrement(Bits& bits) const {
    const uint32_t code = bits.ShowBits(11);
    if (code >= 1024) {
      bits.AdvanceUnchecked(1);
      return 1;
    }
    const ShortVlcEntry e = address_table[code];
    bits.AdvanceUnchecked(e.length);
    return e.value;
  }
  void DecodeTypeI(bool& quant, bool& motion_forward, bool& motion_backward, bool& pattern,
                   bool& intra) {
    DecodeTypeI(*bit_reader, quant, motion_forward, motion_backward, pattern, intra);
  }
  template <class Bits>
  static void DecodeTypeI(Bits& bits, bool& quant, bool& motion_forward, bool& motion_backward,
                          bool& pattern, bool& intra) {
    const uint32_t c = bits.ShowBits(2);
    motion_forward = false;
    motion_backward = false;
    pattern = false;
    intra = true;
    quant = intra_type_table[c] != 0;
    // 00 begins no I type: treated as intra without quantiser, nothing consumed.
    if (c != 0) bits.AdvanceUnchecked(intra_type_table[c] + 1);
  }
  void DecodeTypeP(bool& quant, bool& motion_forward, bool& motion_backward, bool& pattern,
                   bool& intra) {
    SetFlags(LookUpType(*bit_reader, p_type_table), quant, motion_forward, motion_backward,
             pattern, intra);
  }
  void DecodeTypeB(bool& quant, bool& motion_forward, bool& motion_backward, bool& pattern,
                   bool& intra) {
    SetFlags(LookUpType(*bit_reader, b_type_table), quant, motion_forward, motion_backward,
             pattern, intra);
  }
  // The P or B type's entry (all flags false for an invalid code, nothing consumed).
  template <class Bits>
  static const MacroblockTypeEntry& LookUpType(Bits& bits, const MacroblockTypeEntry* table) {
    const MacroblockTypeEntry& e = table[bits.ShowBits(6)];
    bits.AdvanceUnchecked(e.length);
    return e;
  }
  // 1-63, or -1 (nothing consumed) for an invalid code.
  int32_t DecodePattern() { return DecodePattern(*bit_reader); }
  template <class Bits>
  static int32_t DecodePattern(Bits& bits) {
    const VlcEntry& e = pattern_table[bits.ShowBits(9)];
    bits.AdvanceUnchecked(e.length);
    return e.value;
  }

  ShortVlcEntry address_table[2048];
  MacroblockTypeEntry p_type_table[64];
  MacroblockTypeEntry b_type_table[64];
  BitReader* bit_reader = nullptr;

 private:
  static void SetFlags(const MacroblockTypeEntry& e, bool& quant, bool& motion_forward,
                       bool& motion_backward, bool& pattern, bool& intra) {
    quant = e.quant;
    motion_forward = e.motion_forward;
    motion_backward = e.motion_backward;
    pattern = e.pattern;
    intra = e.intra;
  }
};

class MotionVlc {
 public:
  MotionVlc();
  // -16 to 16; -1 with nothing consumed for an invalid code.
  int32_t DecodeMotionCode() {
    int32_t code = -1;
    Decode(*bit_reader, code);
    return code;
  }
  // The same, telling an invalid code (false, nothing consumed, `code` unchanged) from -1.
  bool Decode(int32_t& code) { return Decode(*bit_reader, code); }
  template <class Bits>
  bool Decode(Bits& bits, int32_t& code) const {
    // The table holds the commonest code too (a single 1, code 0): a branch that picked it
    // out was mispredicted about as often as it was taken.
    const ShortVlcEntry e = motion_table[bits.ShowBits(11)];
    if (e.length == 0) return false;
    bits.AdvanceUnchecked(e.length);
    code = e.value;
    return true;
  }

  ShortVlcEntry motion_table[2048];
  BitReader* bit_reader = nullptr;
};

extern const VlcEntry dc_size_luma_table[128];
extern const VlcEntry dc_size_chroma_table[256];
extern const uint16_t coeff_first_table[256];
extern const uint16_t coeff_next_table[256];
// The run/level codes in one look-up, sign bit included: an entry holds the code's length
// in bits 5-0 (so that a shift by the entry itself skips the code), the level's sign in bit
// 7, the scan advance run + 1 in bits 15-8 and 2 × magnitude + 1 in bits 31-24 (the factor
// of the non-intra dequantisation; the magnitude is the bits above 24), each field taken
// out by one instruction; 0 for end_of_block, the escape and invalid codes.
// coeff_first_short and coeff_next_short are indexed by the next 9 bits and hold the codes
// that end within them; coeff_long by the 11 bits after six zero bits, the codes that begin
// so (LookUpRunLevel picks the table).
// The tables of the block path, in one object: one base register reaches them all.
struct RunLevelTables {
  uint32_t first_short[512];
  uint32_t next_short[512];
  uint32_t long_codes[2048];
  int32_t zigzag[64];  // raster index of each scan position
};
extern const RunLevelTables run_level_tables;
inline constexpr const uint32_t* coeff_first_short = run_level_tables.first_short;
inline constexpr const uint32_t* coeff_next_short = run_level_tables.next_short;
inline constexpr const uint32_t* coeff_long = run_level_tables.long_codes;
inline constexpr const int32_t* zigzag = run_level_tables.zigzag;
extern const uint16_t coeff_table_00[256];
extern const uint16_t coeff_table_01[16];
extern const uint16_t coeff_table_02[4];
extern const uint16_t coeff_table_03[4];

// Decodes the run/level code at the top of `bits`, the next 32 bits of the stream, from
// `table` (coeff_first_table or coeff_next_table) and returns its length in bits. Pure; any
// thread. End of block gives run 62 and length 0 (the caller skips its 2 bits); an invalid
// long code gives run 63, level ±63 and length 17. Inline: it runs once a coefficient.
inline int DecodeRunLevelBits(uint32_t bits, const uint16_t* table, int32_t& run, int32_t& level) {
  const uint32_t t = bits >> 24;
  uint32_t e;
  if (t > 3) {
    e = table[t];
    run = static_cast<int32_t>(e >> 10);
    if (run == RunEndOfBlock) return 0;
    if (run == RunEscape) {
      // 000001, 6 bits of run, then an 8-bit level or a 0x00/0x80 marker and 8 more bits.
      run = static_cast<int32_t>(bits >> 20 & 63);
      const uint32_t f = bits >> 12 & 255;
      if (f == 0) {
        level = static_cast<int32_t>(bits >> 4 & 255);
        return 28;
      }
      if (f == 128) {
        level = static_cast<int32_t>(bits >> 4 & 255) - 256;
        return 28;
      }
      level = static_cast<int8_t>(f);
      return 20;
    }
  } else if (t == 0) {
    e = coeff_table_00[bits >> 16 & 255];
  } else if (t == 1) {
    e = coeff_table_01[bits >> 20 & 15];
  } else {
    const uint32_t i = bits >> 22 & 3;
    e = t == 2 ? coeff_table_02[i] : coeff_table_03[i];
  }
  run = static_cast<int32_t>(e >> 10);
  const int n = static_cast<int>(e & 15) + 2;
  const int32_t magnitude = static_cast<int32_t>(e >> 4 & 63);
  // The code's last bit is its sign.
  level = (bits >> (32 - n) & 1) != 0 ? -magnitude : magnitude;
  return n;
}

// The entry of the code at the top of `bits` (the next 32 bits) from coeff_first_short or
// coeff_next_short, or from coeff_long. Pure; any thread. Both look-ups are made and the
// result chosen without a branch: long codes come often enough at high bit rates for a
// branch on them to be mispredicted.
inline uint32_t LookUpRunLevel(uint32_t bits, const uint32_t* short_table) {
  const uint32_t short_index = bits >> 23;
  const uint32_t short_entry = short_table[short_index];
  const uint32_t long_entry = coeff_long[bits >> 15 & 2047];
#if defined(__GNUC__) && defined(__x86_64__)
  // A compare of the short index with 8 (six zero bits) and a conditional move, one cycle
  // on the chain from code to code; the compiler makes a branch of a condition here, and
  // three steps of a mask.
  uint32_t entry = short_entry;
  __asm__("cmpl $8, %2\n\tcmovbl %1, %0" : "+r"(entry) : "r"(long_entry), "r"(short_index) : "cc");
  return entry;
#else
  // All ones for a code that begins with six zero bits.
  const uint32_t long_code = 0u - ((short_index - 8) >> 31);
  return (long_entry & long_code) | (short_entry & ~long_code);
#endif
}
inline int RunLevelLength(uint32_t entry) { return static_cast<int>(entry & 63); }
inline int32_t RunLevelAdvance(uint32_t entry) { return static_cast<int32_t>(entry >> 8 & 255); }
inline int32_t RunLevelMagnitude(uint32_t entry) { return static_cast<int32_t>(entry >> 25); }
// 2 × magnitude + 1.
inline int32_t RunLevelOddMagnitude(uint32_t entry) { return static_cast<int32_t>(entry >> 24); }
// 0 for a positive level, -1 for a negative one: the low byte is the sign over a length
// below 64, so its sign extension shifted by 7 is the sign alone.
inline int32_t RunLevelNegative(uint32_t entry) {
#if defined(__GNUC__) && defined(__x86_64__)
  // Two instructions; the compiler shifts the byte and then extends it, in three.
  int32_t negative;
  __asm__("movsbl %b1, %0\n\tsarl $7, %0" : "=r"(negative) : "q"(entry) : "cc");
  return negative;
#else
  return static_cast<int32_t>(static_cast<int8_t>(static_cast<uint8_t>(entry))) >> 7;
#endif
}

// The same from the reader, which it advances past the code. Thread of the decode step;
// never blocks. No refill: the caller guarantees the word after the cursor.
inline void DecodeRunLevel(BitReader& bit_reader, const uint16_t* table, int32_t& run, int32_t& level) {
  bit_reader.AdvanceUnchecked(DecodeRunLevelBits(bit_reader.PeekWordUnchecked(), table, run, level));
}

}  // namespace kelmira
