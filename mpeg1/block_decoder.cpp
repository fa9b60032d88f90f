#include "mpeg1/block_decoder.h"

#include <cstring>

#include "mpeg1/bit_reader.h"
#include "mpeg1/inverse_dct.h"
#include "mpeg1/mpeg_video_decoder.h"
#include "mpeg1/vlc_tables.h"

namespace kelmira {

namespace {

// Words a block is refilled to before it is read without checks.
constexpr int32_t BlockRefillWords = 100;
// Words one block can touch at most: the scan ends once its position passes 63, so a block
// decodes at most 65 codes of up to 28 bits, plus DC, end_of_block and the look-ahead word.
constexpr int32_t BlockMaxWords = 60;

// Mismatch control and saturation (ISO/IEC 11172-2, 2.4.4.1 and 2.4.4.2): an even non-zero
// value moves one step toward zero, then the result is limited to -2048..2047. Without
// branches: the coefficient values of a picture follow no pattern a predictor could learn.
inline int32_t OddSaturated(int32_t c) {
  const int32_t even_nonzero = (~c & 1) & static_cast<int32_t>(c != 0);
  c -= even_nonzero * ((c >> 31) | 1);
  return c < -2048 ? -2048 : (c > 2047 ? 2047 : c);
}

struct Coefficients {
  int16_t* values;
  int count = 0;     // non-zero coefficients placed
  int position = 0;  // raster position of the last non-zero one

  void Place(int q, int32_t c) {
    values[q] = static_cast<int16_t>(c);
    const bool nonzero = c != 0;
    count += nonzero;
    position = nonzero ? q : position;
  }
};

// (2 × level × scale × W) / 16 and ((2 × level + sign(level)) × scale × W) / 16, dividing
// toward zero. Levels lie within -255..255, so the products fit easily in 32 bits.
inline int32_t IntraValue(const uint8_t* matrix, int q, int32_t level, int32_t scale) {
  return OddSaturated(2 * level * scale * matrix[q] / 16);
}

inline int32_t NonIntraValue(const uint8_t* matrix, int q, int32_t level, int32_t scale) {
  const int32_t k = 2 * level + (level > 0) - (level < 0);
  return OddSaturated(k * scale * matrix[q] / 16);
}

// The reader itself, refilled whenever the next word may be missing: for a reader that
// could not be given BlockMaxWords words.
struct GuardedBits {
  BitReader& reader;
  uint32_t Peek() {
    if (reader.words_left < 2) reader.Refill();
    return reader.PeekWordUnchecked();
  }
  void Skip(int n) { reader.AdvanceUnchecked(n); }
  void Finish() {}
};

// The reader's position as one bit index into the words it has buffered, for a block that
// cannot run past them: a peek is two loads and a shift, a skip one addition. Finish hands
// the position back to the reader.
struct LocalBits {
  BitReader& reader;
  const uint32_t* words = reader.cursor;
  uint32_t position = static_cast<uint32_t>(reader.bit_offset);
  uint32_t Peek() const {
    const uint32_t* const w = words + (position >> 5);
    return static_cast<uint32_t>((uint64_t{w[0]} << 32 | w[1]) << (position & 31) >> 32);
  }
  void Skip(int n) { position += static_cast<uint32_t>(n); }
  void Finish() {
    const int32_t whole_words = static_cast<int32_t>(position >> 5);
    reader.cursor += whole_words;
    reader.words_left -= whole_words;
    reader.bit_offset = static_cast<int32_t>(position & 31);
    reader.word = *reader.cursor << reader.bit_offset;
  }
};

// Decodes run/level codes from coeff_next_table after scan position `i` until end_of_block,
// an invalid code, or a position past 63 (a damaged block: ending it there bounds what a
// block can read). Returns false for the damaged ends.
template <bool Intra, class Bits>
bool DecodeCoefficients(Bits bits, int i, const uint8_t* matrix, int32_t scale, Coefficients& out) {
  bool intact = true;
  for (;;) {
    int32_t run;
    int32_t level;
    bits.Skip(DecodeRunLevelBits(bits.Peek(), coeff_next_table, run, level));
    if (run >= RunEndOfBlock) {
      intact = run == RunEndOfBlock;
      break;
    }
    i += run + 1;
    if (i > 63) {
      intact = false;
      break;
    }
    const int q = zigzag[i];
    out.Place(q, Intra ? IntraValue(matrix, q, level, scale) : NonIntraValue(matrix, q, level, scale));
  }
  bits.Finish();
  return intact;
}

template <bool Intra>
bool DecodeCoefficients(BitReader& reader, bool guarded, int i, const uint8_t* matrix,
                        int32_t scale, Coefficients& out) {
  if (guarded) return DecodeCoefficients<Intra>(GuardedBits{reader}, i, matrix, scale, out);
  return DecodeCoefficients<Intra>(LocalBits{reader}, i, matrix, scale, out);
}

}  // namespace

bool BlockDecoder::DecodeBlock(int index) {
  MpegVideoDecoder& d = *decoder;
  BitReader& reader = *bit_reader;
  if (reader.words_left < BlockRefillWords) reader.Refill();
  const bool guarded = reader.words_left < BlockMaxWords;

  std::memset(d.block.coefficients, 0, sizeof d.block.coefficients);
  Coefficients out{d.block.coefficients};
  const int32_t scale = static_cast<int32_t>(d.slice.quantizer_scale);
  bool intact = true;

  if (d.macroblock.intra) {
    const uint32_t x = reader.ShowBits(16);
    const VlcEntry size_code = index < 4 ? dc_size_luma_table[x >> 9] : dc_size_chroma_table[x >> 8];
    int32_t diff = 0;
    if (size_code.length == 0) {
      // Seven (luminance) or eight (chrominance) one bits begin no size code: read them as
      // a size of 0, so the reader still moves forward.
      reader.SkipBits(index < 4 ? 7 : 8);
      intact = false;
    } else if (size_code.value == 0) {
      reader.SkipBits(size_code.length);
    } else {
      const int32_t size = size_code.value;
      const int32_t bits =
          static_cast<int32_t>(x >> (16 - size_code.length - size)) & ((1 << size) - 1);
      diff = (bits >> (size - 1)) != 0 ? bits : bits - ((1 << size) - 1);
      reader.SkipBits(size_code.length + size);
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
    out.Place(0, predictor);

    const bool rest =
        DecodeCoefficients<true>(reader, guarded, 0, d.intra_quantizer_matrix, scale, out);
    intact = intact && rest;
  } else {
    if (guarded && reader.words_left < 2) reader.Refill();
    int32_t run;
    int32_t level;
    DecodeRunLevel(reader, coeff_first_table, run, level);
    // An invalid first code (run 63) lands at position 63, as the scan places it.
    const int q = zigzag[run & 63];
    out.Place(q, NonIntraValue(d.non_intra_quantizer_matrix, q, level, scale));
    // Run 63 here may also be an escape's, so only the later codes can tell damage.
    intact = DecodeCoefficients<false>(reader, guarded, run, d.non_intra_quantizer_matrix, scale, out);
  }

  // Through the reader's checks: a block that ran into the end of the data throws here.
  reader.SkipBits(2);  // end_of_block

  if (out.count == 1) {
    InverseDct::IdctSingle(d.block.coefficients, out.position);
  } else {
    InverseDct::IdctFull(d.block.coefficients);
  }
  return intact;
}

}  // namespace kelmira
