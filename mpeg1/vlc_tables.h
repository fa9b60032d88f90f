// Variable-length-code tables of the macroblock and block layers (ISO/IEC 11172-2 Annex B)
// and the one-look-up decoders that use them.
#pragma once

#include <cstdint>

namespace kelmira {

class BitReader;

struct VlcEntry {
  int32_t value;
  int32_t length;  // 0: the bit pattern begins no valid code (value -1)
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

// Built once per decoder. Decoders run on the decode step's thread; each refills the
// reader when fewer than 2 words are left, and consumes exactly the code's length.
class MacroblockVlc {
 public:
  MacroblockVlc();
  // 1-33, AddressStuffing, AddressEscape, or -1 (nothing consumed) for an invalid code.
  int32_t DecodeAddressIncrement();
  void DecodeTypeI(bool& quant, bool& motion_forward, bool& motion_backward, bool& pattern,
                   bool& intra);
  void DecodeTypeP(bool& quant, bool& motion_forward, bool& motion_backward, bool& pattern,
                   bool& intra);
  void DecodeTypeB(bool& quant, bool& motion_forward, bool& motion_backward, bool& pattern,
                   bool& intra);
  // 1-63, or -1 (nothing consumed) for an invalid code.
  int32_t DecodePattern();

  VlcEntry address_table[2048];
  MacroblockTypeEntry p_type_table[64];
  MacroblockTypeEntry b_type_table[64];
  BitReader* bit_reader = nullptr;
};

class MotionVlc {
 public:
  MotionVlc();
  // -16 to 16; -1 with nothing consumed for an invalid code.
  int32_t DecodeMotionCode();

  VlcEntry motion_table[2048];
  BitReader* bit_reader = nullptr;
};

extern const uint8_t intra_type_table[4];
extern const VlcEntry pattern_table[512];
extern const VlcEntry dc_size_luma_table[128];
extern const VlcEntry dc_size_chroma_table[256];
extern const uint16_t coeff_first_table[256];
extern const uint16_t coeff_next_table[256];
extern const uint16_t coeff_table_00[256];
extern const uint16_t coeff_table_01[16];
extern const uint16_t coeff_table_02[4];
extern const uint16_t coeff_table_03[4];
extern const int32_t zigzag[64];

// Decodes one run/level code from `table` (coeff_first_table or coeff_next_table). Thread
// of the decode step; never blocks. No refill: the caller guarantees the word after the
// cursor. End of block gives run 62 and consumes nothing;
// an invalid long code gives run 63, level ±63 and consumes 17 bits.
void DecodeRunLevel(BitReader& bit_reader, const uint16_t* table, int32_t& run, int32_t& level);

}  // namespace kelmira
