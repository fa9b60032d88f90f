#include "mpeg1/vlc_tables.h"

#include <cstddef>

#include "mpeg1/bit_reader.h"
#include "mpeg1/vlc_codes.h"

namespace kelmira {

namespace {

constexpr VlcEntry InvalidEntry{-1, 0};

// Gives each index of a `width`-bit table that begins with `code` the entry {value, length}.
constexpr void FillCode(VlcEntry* table, int width, const char* code, int32_t value) {
  const ParsedCode parsed = ParseCode(code);
  const int free_bits = width - parsed.length;
  const uint32_t first = parsed.bits << free_bits;
  for (uint32_t i = 0; i < (1u << free_bits); ++i) {
    table[first + i] = VlcEntry{value, parsed.length};
  }
}

template <size_t N>
constexpr void FillCodes(VlcEntry* table, int width, const VlcCode (&codes)[N]) {
  for (const VlcCode& code : codes) FillCode(table, width, code.bits, code.value);
}

constexpr void FillTypes(MacroblockTypeEntry* table, const MacroblockTypeCode* codes,
                         size_t count) {
  for (size_t c = 0; c < count; ++c) {
    const ParsedCode parsed = ParseCode(codes[c].bits);
    const int free_bits = 6 - parsed.length;
    for (uint32_t i = 0; i < (1u << free_bits); ++i) {
      table[(parsed.bits << free_bits) + i] =
          MacroblockTypeEntry{codes[c].quant, codes[c].motion_forward, codes[c].motion_backward,
                              codes[c].pattern, codes[c].intra, parsed.length};
    }
  }
}

template <size_t N>
struct VlcArray {
  VlcEntry e[N];
};

template <size_t N, size_t M>
constexpr VlcArray<N> BuildVlc(int width, const VlcCode (&codes)[M]) {
  VlcArray<N> table{};
  for (VlcEntry& entry : table.e) entry = InvalidEntry;
  FillCodes(table.e, width, codes);
  return table;
}

// Packed run/level entries: run in bits 15-10, level magnitude in 9-4, length code in 3-0.
constexpr uint16_t Pack(int32_t run, int32_t level, int32_t length_code) {
  return static_cast<uint16_t>(run << 10 | level << 4 | length_code);
}
constexpr uint16_t InvalidPacked = 0xFFFF;
constexpr uint16_t EscapePacked = Pack(RunEscape, 0, 5);  // 000001: 6 bits
constexpr uint16_t EndOfBlockPacked = Pack(RunEndOfBlock, 62, 1);

// Whether a run/level code begins with six zero bits, the escape's prefix: the codes the
// long tables hold.
constexpr bool BeginsWithSixZeros(const ParsedCode& parsed) {
  return parsed.length >= 6 && parsed.bits >> (parsed.length - 6) == 0;
}

template <size_t N>
struct PackedArray {
  uint16_t e[N];
};

// Gives each index of a `width`-bit table whose code (sign bit excluded) begins, after the
// first `skip` bits, with `code` the packed entry. The length code counts the sign bit.
template <size_t N>
constexpr void FillPacked(PackedArray<N>& table, int width, int skip, const char* code,
                          int32_t run, int32_t level) {
  const ParsedCode parsed = ParseCode(code);
  const int own_bits = parsed.length - skip;
  const int free_bits = width - own_bits;
  const uint32_t own = parsed.bits & ((1u << own_bits) - 1);
  for (uint32_t i = 0; i < (1u << free_bits); ++i) {
    table.e[(own << free_bits) + i] = Pack(run, level, parsed.length + 1 - 2);
  }
}

// The 8-bit tables hold every code that does not begin with six zero bits.
constexpr PackedArray<256> BuildMainTable(const char* run0_level1_code, bool next) {
  PackedArray<256> table{};
  for (uint16_t& entry : table.e) entry = InvalidPacked;
  for (uint32_t i = 4; i < 8; ++i) table.e[i] = EscapePacked;
  FillPacked(table, 8, 0, run0_level1_code, 0, 1);
  if (next) {
    for (uint32_t i = 128; i < 192; ++i) table.e[i] = EndOfBlockPacked;
  }
  for (const RunLevelCode& code : run_level_codes) {
    const ParsedCode parsed = ParseCode(code.bits);
    if (parsed.length <= 8 && !BeginsWithSixZeros(parsed)) {
      FillPacked(table, 8, 0, code.bits, code.run, code.level);
    }
  }
  return table;
}

// A long-code table: codes whose first eight bits are `prefix`, indexed by the `width`
// bits that follow.
template <size_t N>
constexpr PackedArray<N> BuildLongTable(uint32_t prefix, int width) {
  PackedArray<N> table{};
  for (uint16_t& entry : table.e) entry = InvalidPacked;
  for (const RunLevelCode& code : run_level_codes) {
    const ParsedCode parsed = ParseCode(code.bits);
    if (parsed.length > 8 && parsed.bits >> (parsed.length - 8) == prefix) {
      FillPacked(table, width, 8, code.bits, code.run, code.level);
    }
  }
  return table;
}

// One-look-up entries (vlc_tables.h): the code with its sign bit, `length` bits in all.
constexpr uint32_t RunLevelEntry(int32_t run, int32_t magnitude, bool negative, int32_t length) {
  return static_cast<uint32_t>(2 * magnitude + 1) << 24 | (negative ? 0x80u : 0u) |
         static_cast<uint32_t>(run + 1) << 8 | static_cast<uint32_t>(length);
}

template <size_t N>
struct EntryArray {
  uint32_t e[N];
};

// Gives each index of a `width`-bit table whose bits, after the first `skip` ones, begin
// with `code` (sign bit excluded) and then the sign, the code's entry.
template <size_t N>
constexpr void FillRunLevel(EntryArray<N>& table, int width, int skip, const char* code,
                            int32_t run, int32_t level) {
  const ParsedCode parsed = ParseCode(code);
  const int own_bits = parsed.length - skip;
  const int free_bits = width - own_bits - 1;
  const uint32_t own = parsed.bits & ((1u << own_bits) - 1);
  for (uint32_t sign = 0; sign < 2; ++sign) {
    for (uint32_t i = 0; i < (1u << free_bits); ++i) {
      table.e[((own << 1 | sign) << free_bits) + i] = RunLevelEntry(run, level, sign != 0, parsed.length + 1);
    }
  }
}

// The 9-bit table: every code that ends within 9 bits, with the table's own run 0 level 1.
constexpr EntryArray<512> BuildShortRunLevel(const char* run0_level1_code) {
  EntryArray<512> table{};
  FillRunLevel(table, 9, 0, run0_level1_code, 0, 1);
  for (const RunLevelCode& code : run_level_codes) {
    const ParsedCode parsed = ParseCode(code.bits);
    if (parsed.length + 1 <= 9 && !BeginsWithSixZeros(parsed)) FillRunLevel(table, 9, 0, code.bits, code.run, code.level);
  }
  return table;
}

// The 11 bits after six zero bits: every code that begins so.
constexpr EntryArray<2048> BuildLongRunLevel() {
  EntryArray<2048> table{};
  for (const RunLevelCode& code : run_level_codes) {
    const ParsedCode parsed = ParseCode(code.bits);
    if (BeginsWithSixZeros(parsed)) {
      FillRunLevel(table, 11, 6, code.bits, code.run, code.level);
    }
  }
  return table;
}

constexpr EntryArray<512> first_short_built = BuildShortRunLevel(coeff_first_run0_level1_code);
constexpr EntryArray<512> next_short_built = BuildShortRunLevel(coeff_next_run0_level1_code);
constexpr EntryArray<2048> long_built = BuildLongRunLevel();

constexpr VlcArray<512> pattern_built = BuildVlc<512>(9, pattern_codes);
constexpr VlcArray<128> dc_luma_built = BuildVlc<128>(7, dc_size_luma_codes);
constexpr VlcArray<256> dc_chroma_built = BuildVlc<256>(8, dc_size_chroma_codes);
constexpr PackedArray<256> first_built = BuildMainTable(coeff_first_run0_level1_code, false);
constexpr PackedArray<256> next_built = BuildMainTable(coeff_next_run0_level1_code, true);
constexpr PackedArray<256> table_00_built = BuildLongTable<256>(0x00, 8);
constexpr PackedArray<16> table_01_built = BuildLongTable<16>(0x01, 4);
constexpr PackedArray<4> table_02_built = BuildLongTable<4>(0x02, 2);
constexpr PackedArray<4> table_03_built = BuildLongTable<4>(0x03, 2);

}  // namespace

// The constant tables are the compile-time builds above, spelled out element by element
// because a C array can only be initialised from a braced list.
#define KELMIRA_E1(a, i) a[i]
#define KELMIRA_E4(a, i) \
  KELMIRA_E1(a, i), KELMIRA_E1(a, i + 1), KELMIRA_E1(a, i + 2), KELMIRA_E1(a, i + 3)
#define KELMIRA_E16(a, i) \
  KELMIRA_E4(a, i), KELMIRA_E4(a, i + 4), KELMIRA_E4(a, i + 8), KELMIRA_E4(a, i + 12)
#define KELMIRA_E64(a, i) \
  KELMIRA_E16(a, i), KELMIRA_E16(a, i + 16), KELMIRA_E16(a, i + 32), KELMIRA_E16(a, i + 48)
#define KELMIRA_E256(a, i) \
  KELMIRA_E64(a, i), KELMIRA_E64(a, i + 64), KELMIRA_E64(a, i + 128), KELMIRA_E64(a, i + 192)

const uint8_t intra_type_table[4] = {0, 1, 0, 0};
const VlcEntry pattern_table[512] = {KELMIRA_E256(pattern_built.e, 0),
                                     KELMIRA_E256(pattern_built.e, 256)};
const VlcEntry dc_size_luma_table[128] = {KELMIRA_E64(dc_luma_built.e, 0),
                                          KELMIRA_E64(dc_luma_built.e, 64)};
const VlcEntry dc_size_chroma_table[256] = {KELMIRA_E256(dc_chroma_built.e, 0)};
const uint16_t coeff_first_table[256] = {KELMIRA_E256(first_built.e, 0)};
const uint16_t coeff_next_table[256] = {KELMIRA_E256(next_built.e, 0)};
alignas(64) const RunLevelTables run_level_tables = {
    {KELMIRA_E256(first_short_built.e, 0), KELMIRA_E256(first_short_built.e, 256)},
    {KELMIRA_E256(next_short_built.e, 0), KELMIRA_E256(next_short_built.e, 256)},
    {KELMIRA_E256(long_built.e, 0), KELMIRA_E256(long_built.e, 256), KELMIRA_E256(long_built.e, 512),
     KELMIRA_E256(long_built.e, 768), KELMIRA_E256(long_built.e, 1024), KELMIRA_E256(long_built.e, 1280),
     KELMIRA_E256(long_built.e, 1536), KELMIRA_E256(long_built.e, 1792)},
    {
        0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
        12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
        35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
        58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
    }};
const uint16_t coeff_table_00[256] = {KELMIRA_E256(table_00_built.e, 0)};
const uint16_t coeff_table_01[16] = {KELMIRA_E16(table_01_built.e, 0)};
const uint16_t coeff_table_02[4] = {KELMIRA_E4(table_02_built.e, 0)};
const uint16_t coeff_table_03[4] = {KELMIRA_E4(table_03_built.e, 0)};

#undef KELMIRA_E1
#undef KELMIRA_E4
#undef KELMIRA_E16
#undef KELMIRA_E64
#undef KELMIRA_E256

namespace {

// A full-width table narrowed to two-byte entries; every value fits in 8 bits.
template <size_t N>
void Narrow(const VlcEntry (&wide)[N], ShortVlcEntry (&table)[N]) {
  for (size_t i = 0; i < N; ++i) {
    table[i] = ShortVlcEntry{static_cast<int8_t>(wide[i].value),
                             static_cast<uint8_t>(wide[i].length)};
  }
}

}  // namespace

MacroblockVlc::MacroblockVlc() {
  VlcEntry wide[2048];
  for (VlcEntry& entry : wide) entry = InvalidEntry;
  FillCodes(wide, 11, address_increment_codes);
  FillCode(wide, 11, address_stuffing_code, AddressStuffing);
  FillCode(wide, 11, address_escape_code, AddressEscape);
  Narrow(wide, address_table);

  for (MacroblockTypeEntry& entry : p_type_table) entry = MacroblockTypeEntry{};
  FillTypes(p_type_table, p_type_codes, std::size(p_type_codes));
  for (MacroblockTypeEntry& entry : b_type_table) entry = MacroblockTypeEntry{};
  FillTypes(b_type_table, b_type_codes, std::size(b_type_codes));
}

MotionVlc::MotionVlc() {
  VlcEntry motion_wide[2048];
  for (VlcEntry& entry : motion_wide) entry = InvalidEntry;
  FillCode(motion_wide, 11, motion_zero_code, 0);
  // The sign bit ends each code: the first half of the code's indices is +m, the second -m.
  for (const VlcCode& code : motion_magnitude_codes) {
    const ParsedCode parsed = ParseCode(code.bits);
    const int32_t length = parsed.length + 1;
    const int free_bits = 11 - length;
    const uint32_t positive = parsed.bits << 1 << free_bits;
    const uint32_t negative = (parsed.bits << 1 | 1) << free_bits;
    for (uint32_t i = 0; i < (1u << free_bits); ++i) {
      motion_wide[positive + i] = VlcEntry{code.value, length};
      motion_wide[negative + i] = VlcEntry{-code.value, length};
    }
  }
  Narrow(motion_wide, motion_table);
}

}  // namespace kelmira
