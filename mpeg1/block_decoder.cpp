#include "mpeg1/block_decoder.h"

#include <bit>
#include <cstddef>

#include "mpeg1/bit_reader.h"
#include "mpeg1/mpeg_video_decoder.h"
#include "mpeg1/vlc_tables.h"

namespace kelmira {

namespace {

// The short run/level tables by their offsets in run_level_tables.
constexpr size_t FirstCode = offsetof(RunLevelTables, first_short);
constexpr size_t NextCode = offsetof(RunLevelTables, next_short);
constexpr const uint32_t* ShortTableAt(size_t offset) {
  return offset == FirstCode ? coeff_first_short : coeff_next_short;
}

// Words a block is refilled to before it is read without checks.
constexpr int32_t BlockRefillWords = 100;
// Words one block can touch at most, from the reader's cursor on. The scan ends once its
// position passes 63, so a block consumes at most 16 bits of DC, 65 codes of up to 28 bits
// and its end_of_block: 1822 bits. CachedBits reads the two words from 63 bits past the
// position at most, and the position starts up to 31 bits into the cursor's word:
// (31 + 1822 + 63 + 64) / 32 rounds up to 62 words.
constexpr int32_t BlockMaxWords = 62;

// Dequantised value of a coefficient from its product k × scale × W (k = |level| intra,
// 2 × |level| + sign(level) non-intra; ISO/IEC 11172-2, 2.4.4.1 and 2.4.4.2): the division
// toward zero is a shift of the magnitude; mismatch control moves an even value one step
// toward zero, (m - 1) | 1; saturation limits it to 2047, or 2048 for a negative value.
// For m within 1..2048, nearly every coefficient, (m - 1) | 1 is within both limits
// already, so one unsigned compare sets the rare ends apart (m = 0 stays 0, beyond 2048
// saturates): a branch that goes the same way almost always, in place of a chain of
// clamps on every value. The sign (negative 0 or -1) then costs one step: the value is
// odd, so its negation ~x + 1 is ~x | 1, and ((m - 1) ^ negative) | 1 is the signed
// (m - 1) | 1 either way.
template <int Shift>
inline int32_t Dequantised(int32_t product, int32_t negative) {
  uint32_t below = static_cast<uint32_t>((product - (1 << Shift)) >> Shift);  // m - 1
#if defined(__GNUC__)
  // Kept as computed: the compiler otherwise compares before the shift and then needs a copy.
  __asm__("" : "+r"(below));
#endif
  if (below < 2048) [[likely]] return static_cast<int32_t>(below ^ static_cast<uint32_t>(negative)) | 1;
  return below == UINT32_MAX ? 0 : 2047 ^ negative;  // -2048 for a negative value
}

// Values go straight to their raster position; `spread` ORs the positions, telling which
// quadrant of rows and columns they reach. `single` is set for a block whose first value is
// followed by its end_of_block, at `position` (the single-coefficient transform is exact for
// any value, 0 included): found once a block, not counted at every store.
struct Coefficients {
  int16_t* values;
  int position = 0;  // raster position of the first store
  int spread = 0;
  bool single = false;

  void Place(int q, int32_t c) {
    values[q] = static_cast<int16_t>(c);
    spread |= q;
  }
  void PlaceFirst(int q, int32_t c) {
    Place(q, c);
    position = q;
  }
};

// `weight` is scale × W at the coefficient's scan position. Levels lie within -255..255,
// so the products fit easily in 32 bits.
inline int32_t IntraValue(int32_t weight, int32_t level) {
  const int32_t negative = level >> 31;
  const int32_t magnitude = (level ^ negative) - negative;
  return Dequantised<3>(magnitude * weight, negative);
}

inline int32_t NonIntraValue(int32_t weight, int32_t level) {
  const int32_t negative = level >> 31;
  const int32_t magnitude = (level ^ negative) - negative;
  // A level of 0 (only through an escape) has k = 0: sign(0) is 0.
  return Dequantised<4>((2 * magnitude + (level != 0)) * weight, negative);
}

// The reader itself, refilled whenever the next word may be missing: for a reader that
// could not be given BlockMaxWords words.
struct GuardedBits {
  BitReader& reader;
  uint32_t Peek() {
    if (reader.words_left < 2) reader.Refill();
    return reader.PeekWordUnchecked();
  }
  void Skip(uint32_t entry) { reader.AdvanceUnchecked(static_cast<int>(entry & 63)); }
  template <size_t ShortTable>
  uint32_t LookUp() {
    return LookUpRunLevel(Peek(), ShortTableAt(ShortTable));
  }
  void SkipCode(uint32_t entry, uintptr_t& i) {
    Skip(entry);
    i += static_cast<uintptr_t>(RunLevelAdvance(entry));
  }
  uint32_t SkipCodeLookUpNext(uint32_t entry, uintptr_t& i) {
    SkipCode(entry, i);
    return LookUp<NextCode>();
  }
  // Through the reader's checks: a block that ran into the end of the data throws here.
  void Finish() { reader.SkipBits(2); }  // end_of_block
};

// The next bits of a block whose words are all buffered, kept in a register. `cache` holds
// the next `count` bits (32 to 63 between codes, in count's low six bits) at its top; the bits after them are either
// zero or the stream's own, and `next` is the word that follows the counted ones. Every
// skip ORs in the two words at `next` below the counted bits and counts the first of them
// if it fits whole: no branch, and the load and its placement depend only on the bit count,
// so the chain from one code to the next is the look-up, one shift and one OR. Finish hands
// the position back to the reader, past the block's end_of_block. Bmi2: the shifts by a
// register of that instruction set, one operation each without the count in CL (x86-64).
template <bool Bmi2>
struct CachedBits {
  explicit CachedBits(BitReader& r)
      : reader(r),
        next(r.cursor + 1 + (r.bit_offset != 0)),
        cache((uint64_t{r.cursor[0]} << 32 | r.cursor[1]) << r.bit_offset),
        count(static_cast<uint32_t>(32 - r.bit_offset) | 32) {}
  uint32_t Peek() const { return static_cast<uint32_t>(cache >> 32); }
  // Skips the code of a run/level entry (its length in the low six bits) or any n bits,
  // 0 to 32. The shifts take the count modulo 64 as the processor does, so the entry's
  // other bits need no mask.
  void Skip(uint32_t entry) {
    cache <<= entry & 63;
    const uint32_t left = (count - entry) & 63;  // bits still counted, 0 to 63
    cache |= RegisterBits::Pair(next) >> left;
    next += (left >> 5) ^ 1;  // the first word fitted whole below the counted bits
    count = left | 32;
  }
  // The run/level entry of the code at the top: LookUpRunLevel of Peek() in the short table
  // at offset ShortTable of run_level_tables (FirstCode or NextCode).
  template <size_t ShortTable>
  uint32_t LookUp() const {
#if defined(__GNUC__) && defined(__x86_64__)
    // Both indices straight from the register and the long entry by a conditional move
    // from memory: eight instructions, where the compiler makes twelve of the same steps.
    uint32_t entry;
    uint64_t short_index, long_index;
    if constexpr (Bmi2) {
      // Five: the short index by shrx, the long one by bextr (bits 47-57).
      __asm__(
          "shrxq %[c55], %[cache], %[s]\n\t"
          "bextrq %[c_long], %[cache], %[l]\n\t"
          "movl %c[short_table](%[tables],%[s],4), %[e]\n\t"
          "cmpl $8, %k[s]\n\t"
          "cmovbl %c[long_table](%[tables],%[l],4), %[e]"
          : [e] "=&r"(entry), [s] "=&r"(short_index), [l] "=&r"(long_index)
          : [cache] "r"(cache), [tables] "r"(&run_level_tables), [c55] "r"(uint64_t{55}),
            [c_long] "r"(uint64_t{11 << 8 | 47}), [short_table] "i"(ShortTable),
            [long_table] "i"(offsetof(RunLevelTables, long_codes))
          : "cc");
      return entry;
    }
    __asm__(
        "movq %[cache], %[s]\n\t"
        "shrq $55, %[s]\n\t"
        "movq %[cache], %[l]\n\t"
        "shrq $47, %[l]\n\t"
        "andl $2047, %k[l]\n\t"
        "movl %c[short_table](%[tables],%[s],4), %[e]\n\t"
        "cmpl $8, %k[s]\n\t"
        "cmovbl %c[long_table](%[tables],%[l],4), %[e]"
        : [e] "=&r"(entry), [s] "=&r"(short_index), [l] "=&r"(long_index)
        : [cache] "r"(cache), [tables] "r"(&run_level_tables),
          [short_table] "i"(ShortTable),
          [long_table] "i"(offsetof(RunLevelTables, long_codes))
        : "cc");
    return entry;
#else
    return LookUpRunLevel(Peek(), ShortTableAt(ShortTable));
#endif
  }
  // Skips the code of `entry` (not 0) and advances the scan position `i` by its run + 1.
  void SkipCode(uint32_t entry, uintptr_t& i) {
#if defined(__GNUC__) && defined(__x86_64__)
    // Skip and the advance in fifteen instructions: the entry's low byte is the shift and
    // its second byte the advance, both read from one register; the word step is a borrow.
    // `count` keeps only its low six bits meaningful.
    uint64_t pair;
    uintptr_t advance;
    if constexpr (Bmi2) {
      // Ten: the shifts need no moves through CL, and the load is rotated as it is made.
      // (The second byte's register, %bh and the like, is encodable only beside registers
      // without a REX prefix: both operands of that move are taken from a-d.)
      __asm__(
          "shlxq %q[e], %[cache], %[cache]\n\t"
          "movzbl %h[e], %k[advance]\n\t"
          "subl %[e], %[count]\n\t"  // the bits still counted, modulo 64
          "rorxq $32, (%[next]), %[pair]\n\t"
          "shrxq %q[count], %[pair], %[pair]\n\t"
          "orq %[pair], %[cache]\n\t"
          "btl $5, %[count]\n\t"  // 32 or more still counted: the first word did not fit
          "sbbq %[pair], %[pair]\n\t"
          "leaq 4(%[next],%[pair],4), %[next]\n\t"
          "orl $32, %[count]"
          : [cache] "+r"(cache), [count] "+r"(count), [next] "+r"(next), [advance] "=&Q"(advance),
            [pair] "=&r"(pair)
          : [e] "Q"(entry)
          : "cc");
      i += advance;
      return;
    }
    __asm__(
        "movl %[e], %%ecx\n\t"
        "shlq %%cl, %[cache]\n\t"
        "movzbl %%ch, %k[advance]\n\t"
        "movl %[count], %%ecx\n\t"
        "subl %[e], %%ecx\n\t"  // the bits still counted, modulo 64
        "movq (%[next]), %[pair]\n\t"
        "rolq $32, %[pair]\n\t"
        "shrq %%cl, %[pair]\n\t"
        "orq %[pair], %[cache]\n\t"
        "btl $5, %%ecx\n\t"  // 32 or more still counted: the first word did not fit
        "sbbq %[pair], %[pair]\n\t"
        "leaq 4(%[next],%[pair],4), %[next]\n\t"
        "orl $32, %%ecx\n\t"
        "movl %%ecx, %[count]"
        : [cache] "+r"(cache), [count] "+r"(count), [next] "+r"(next), [advance] "=&Q"(advance),
          [pair] "=&r"(pair)
        : [e] "r"(entry)
        : "rcx", "cc");
    i += advance;
#else
    Skip(entry);
    i += static_cast<uintptr_t>(RunLevelAdvance(entry));
#endif
  }
  // SkipCode, then the entry of the next code (LookUp<NextCode>). The look-up does not
  // wait for the refill: after every skip the register holds 64 of the stream's bits (the
  // words ORed in are those right after the counted bits), so once a code of at most 17
  // bits is shifted out, the next code's 17 bits are there already, and the refill's OR
  // leaves them as they are. The chain from code to code is then the shift, the index,
  // the load and the conditional move. Codes longer than 17 bits (escapes) never come
  // this way.
  uint32_t SkipCodeLookUpNext(uint32_t entry, uintptr_t& i) {
#if defined(__GNUC__) && defined(__x86_64__)
    uint64_t pair, short_index, long_index;
    uintptr_t advance;
    uint32_t next_entry;
    if constexpr (Bmi2) {
      // The advance by a rotation and a byte move: no operand needs a register of a-d,
      // whose scarcity here had the compiler shuffle the entries from code to code.
      __asm__(
          "shlxq %q[e], %[cache], %[cache]\n\t"
          "rorxl $8, %[e], %k[advance]\n\t"
          "movzbl %b[advance], %k[advance]\n\t"
          "subl %[e], %[count]\n\t"  // the bits still counted, modulo 64
          "rorxq $32, (%[next]), %[pair]\n\t"
          "shrxq %q[count], %[pair], %[pair]\n\t"
          "btl $5, %[count]\n\t"  // 32 or more still counted: the first word did not fit
          "sbbq %[s], %[s]\n\t"
          "leaq 4(%[next],%[s],4), %[next]\n\t"
          "orl $32, %[count]\n\t"
          "rorxq $47, %[cache], %[l]\n\t"
          "movq %[cache], %[s]\n\t"
          "shrq $55, %[s]\n\t"
          "andl $2047, %k[l]\n\t"
          "movl %c[short_table](%[tables],%[s],4), %[next_e]\n\t"
          "cmpl $8, %k[s]\n\t"
          "cmovbl %c[long_table](%[tables],%[l],4), %[next_e]\n\t"
          "orq %[pair], %[cache]"
          : [cache] "+r"(cache), [count] "+r"(count), [next] "+r"(next), [advance] "=&r"(advance),
            [pair] "=&r"(pair), [s] "=&r"(short_index), [l] "=&r"(long_index), [next_e] "=&r"(next_entry)
          : [e] "r"(entry), [tables] "r"(&run_level_tables), [short_table] "i"(NextCode),
            [long_table] "i"(offsetof(RunLevelTables, long_codes))
          : "cc");
    } else {
      __asm__(
          "movl %[e], %%ecx\n\t"
          "shlq %%cl, %[cache]\n\t"
          "movzbl %%ch, %k[advance]\n\t"
          "movl %[count], %%ecx\n\t"
          "subl %[e], %%ecx\n\t"  // the bits still counted, modulo 64
          "movq (%[next]), %[pair]\n\t"
          "rolq $32, %[pair]\n\t"
          "shrq %%cl, %[pair]\n\t"
          "btl $5, %%ecx\n\t"  // 32 or more still counted: the first word did not fit
          "sbbq %[s], %[s]\n\t"
          "leaq 4(%[next],%[s],4), %[next]\n\t"
          "orl $32, %%ecx\n\t"
          "movl %%ecx, %[count]\n\t"
          "movq %[cache], %[s]\n\t"
          "shrq $55, %[s]\n\t"
          "movq %[cache], %[l]\n\t"
          "shrq $47, %[l]\n\t"
          "andl $2047, %k[l]\n\t"
          "movl %c[short_table](%[tables],%[s],4), %[next_e]\n\t"
          "cmpl $8, %k[s]\n\t"
          "cmovbl %c[long_table](%[tables],%[l],4), %[next_e]\n\t"
          "orq %[pair], %[cache]"
          : [cache] "+r"(cache), [count] "+r"(count), [next] "+r"(next), [advance] "=&Q"(advance),
            [pair] "=&r"(pair), [s] "=&r"(short_index), [l] "=&r"(long_index), [next_e] "=&r"(next_entry)
          : [e] "r"(entry), [tables] "r"(&run_level_tables), [short_table] "i"(NextCode),
            [long_table] "i"(offsetof(RunLevelTables, long_codes))
          : "rcx", "cc");
    }
    i += advance;
    return next_entry;
#else
    SkipCode(entry, i);
    return LookUp<NextCode>();
#endif
  }
  void Finish() {
    // Bits consumed since the reader's cursor, end_of_block included: the words loaded less
    // those still counted.
    reader.MoveFromCursorWord(static_cast<int32_t>(next - reader.cursor) * 32 -
                              static_cast<int32_t>(count & 63) + 2);
  }

  BitReader& reader;
  const uint32_t* next;
  uint64_t cache;
  uint32_t count;
};

// Decodes run/level codes after scan position `i` until end_of_block, an invalid code, or a
// position past 63 (a damaged block: ending it there bounds what a block can read). Returns
// false for the damaged ends. Every code but the escape and end_of_block takes one
// LookUpRunLevel, which gives the sign and the scan advance as well; each is looked up as
// the code before it is skipped (SkipCodeLookUpNext).
template <bool Intra, class Bits>
bool DecodeCoefficients(Bits& bits, uintptr_t i, const uint16_t* weights, Coefficients& out) {
  uint32_t next = bits.template LookUp<NextCode>();
  for (;;) {
    const uint32_t e = next;
    int32_t value;
    if (e != 0) [[likely]] {
      next = bits.SkipCodeLookUpNext(e, i);
      if (i > 63) return false;
      const int32_t negative = RunLevelNegative(e);
      const int32_t weight = weights[i];
      value = Intra ? Dequantised<3>(RunLevelMagnitude(e) * weight, negative)
                    : Dequantised<4>(RunLevelOddMagnitude(e) * weight, negative);
    } else {
      // end_of_block, the commonest way here, ends the block without the escape's decoding.
      const uint32_t peek = bits.Peek();
      if (peek >> 30 == 2) return true;
      int32_t run;
      int32_t level;
      bits.Skip(DecodeRunLevelBits(peek, coeff_next_table, run, level));
      if (run >= RunEndOfBlock) return run == RunEndOfBlock;
      i += static_cast<uintptr_t>(run + 1);
      if (i > 63) return false;
      const int32_t weight = weights[i];
      value = Intra ? IntraValue(weight, level) : NonIntraValue(weight, level);
      next = bits.template LookUp<NextCode>();
    }
    out.Place(zigzag[i], value);
  }
}

// The DC differential of intra block `index` against its predictor, which it updates; the
// predictor is the coefficient. `intact` becomes false for an invalid size code or a
// coefficient out of range.
template <class Bits>
int16_t DecodeDc(DecoderContext& d, int index, Bits& bits, bool& intact) {
  const uint32_t x = bits.Peek() >> 16;
  const VlcEntry size_code = index < 4 ? dc_size_luma_table[x >> 9] : dc_size_chroma_table[x >> 8];
  int32_t diff = 0;
  if (size_code.length == 0) {
    // Seven (luminance) or eight (chrominance) one bits begin no size code: read them as
    // a size of 0, so the reader still moves forward.
    bits.Skip(index < 4 ? 7 : 8);
    intact = false;
  } else if (size_code.value == 0) {
    bits.Skip(size_code.length);
  } else {
    const int32_t size = size_code.value;
    const int32_t value = static_cast<int32_t>(x >> (16 - size_code.length - size)) & ((1 << size) - 1);
    diff = (value >> (size - 1)) != 0 ? value : value - ((1 << size) - 1);
    bits.Skip(size_code.length + size);
  }
  int16_t& predictor = index < 4    ? d.block.dc_predictor_y
                       : index == 4 ? d.block.dc_predictor_cb
                                    : d.block.dc_predictor_cr;
  const bool may_reset = index == 0 || index >= 4;
  if (may_reset && d.macroblock.address - d.macroblock.last_intra_address > 1) {
    predictor = static_cast<int16_t>(1024 + diff * 8);
  } else {
    predictor = static_cast<int16_t>(predictor + diff * 8);
  }
  // Past 2047 the DC coefficient leaves the coefficients' range: the differentials were
  // misread (damaged bits that still form valid codes), and so may every block since.
  if (predictor > 2047) intact = false;
  return predictor;
}

// Every coefficient of block `index` up to its end_of_block, dequantised into `out`.
// Returns false when the block was damaged.
template <class Bits>
bool ReadBlock(DecoderContext& d, int index, Bits bits, Coefficients& out) {
  const uint32_t scale = d.slice.quantizer_scale & 31;  // five bits as read
  bool intact = true;
  if (d.macroblock.intra) {
    out.PlaceFirst(0, DecodeDc(d, index, bits, intact));
    out.single = bits.Peek() >> 30 == 2;  // end_of_block, "10"
    if (!out.single) {
      intact = DecodeCoefficients<true>(bits, 0, d.block_decoder.weights[0][scale], out) && intact;
    }
  } else {
    const uint16_t* const weights = d.block_decoder.weights[1][scale];
    const uint32_t e = bits.template LookUp<FirstCode>();
    uintptr_t i = UINTPTR_MAX;  // before position 0: the code's advance is run + 1
    if (e != 0) [[likely]] {
      bits.SkipCode(e, i);
      out.PlaceFirst(zigzag[i], Dequantised<4>(RunLevelOddMagnitude(e) * weights[i], RunLevelNegative(e)));
    } else {
      int32_t run;
      int32_t level = 0;  // every code of the first table has a level
      bits.Skip(DecodeRunLevelBits(bits.Peek(), coeff_first_table, run, level));
      // An invalid first code (run 63) lands at position 63, as the scan places it. Run 63
      // here may also be an escape's, so only the later codes can tell damage.
      i = static_cast<uintptr_t>(run & 63);
      out.PlaceFirst(zigzag[i], NonIntraValue(weights[i], level));
    }
    out.single = bits.Peek() >> 30 == 2;
    if (!out.single) intact = DecodeCoefficients<false>(bits, i, weights, out);
  }
  bits.Finish();
  return intact;
}

}  // namespace

void BlockDecoder::MatricesChanged() {
  const uint8_t* const matrices[2] = {decoder->intra_quantizer_matrix, decoder->non_intra_quantizer_matrix};
  for (int m = 0; m < 2; ++m) {
    for (int scale = 0; scale < 32; ++scale) {
      for (int i = 0; i < 64; ++i) weights[m][scale][i] = static_cast<uint16_t>(scale * matrices[m][zigzag[i]]);
    }
  }
}

bool BlockDecoder::DecodeBlock(int index) {
  DecoderContext& d = *decoder;
  BitReader& reader = *bit_reader;
  if (reader.words_left < BlockRefillWords) reader.Refill();

  // Eight aligned 16-byte stores, written out: the compiler makes a string store of a memset
  // this size (or of a loop of these stores), whose start-up costs more than the clear.
  using Row = int16_t __attribute__((vector_size(16), may_alias));
  Row* const rows = reinterpret_cast<Row*>(d.block.coefficients);
  rows[0] = rows[1] = rows[2] = rows[3] = rows[4] = rows[5] = rows[6] = rows[7] = Row{};
  Coefficients out{d.block.coefficients};
  bool intact;
  if (reader.words_left < BlockMaxWords) {
    intact = ReadBlock(d, index, GuardedBits{reader}, out);
#if defined(__GNUC__) && defined(__x86_64__)
  } else if (d.kernels->block_reader_bmi2) {
    intact = ReadBlock(d, index, CachedBits<true>(reader), out);
#endif
  } else {
    intact = ReadBlock(d, index, CachedBits<false>(reader), out);
  }

  // The transform is left to the write of the samples, which runs it fused with the store
  // or the add; here only which form it takes.
  BlockState& b = d.block;
  if (out.single) {
    b.shape = out.position == 0 ? BlockShape::Dc : BlockShape::Single;
    b.position = static_cast<uint8_t>(out.position);
  } else {
    // Row and column bit 2 clear: all in rows and columns 0-3.
    b.shape = (out.spread & 0x24) == 0 ? BlockShape::Low : BlockShape::Full;
  }
  return intact;
}

}  // namespace kelmira
