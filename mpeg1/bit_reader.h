// Reads the video elementary stream most significant bit first from a buffer of 32-bit
// words, refilled from the system-stream reader on demand; finds start codes and collects
// the byte payloads of extension, user-data and extra-information fields.
#pragma once

#include <bit>
#include <cstdint>
#include <memory>
#include <vector>

namespace kelmira {

class MpegVideoDecoder;
class SystemStreamReader;

// An owned payload of extension, user-data or extra-information bytes; null when absent.
using PayloadBuffer = std::unique_ptr<std::vector<uint8_t>>;

// Words the decoder allocates after the (B + 3) / 4 words of a B-byte bit buffer, so that
// the word kept before the cursor and the two words appended at the end of the data always
// fit, whatever B is.
constexpr int32_t BitBufferSpareWords = 4;

// A refill always has room for at least this many words, so that even the smallest buffer
// (4 bytes: refill_words 0) keeps the word after the cursor readable. The spare words above
// hold the difference.
constexpr int32_t MinRefillWords = 2;

// The text reads throw when they would pass the last real word of the data.
inline constexpr const char* EndOfDataText = "Improper or missing sequence end code.";

// Every operation runs on the thread of the decode step. Reads throw the message text
// "Improper or missing sequence end code." when they would pass the last real word.
class BitReader {
 public:
  // Refills through FillBuffer and reloads `word`. Throws the message text when the source
  // is exhausted and no real word is left. Out of line and cold: the inline reads below
  // call it about once per refill of the buffer.
  [[gnu::noinline, gnu::cold]] void Refill();
  // Moves the unread words, and the word before `cursor`, to the buffer's start and appends
  // new ones from `source` (blocks on its reads) up to `capacity` unread words, at least
  // MinRefillWords. Returns 1 when data was read or the buffer is already full, 0 at the
  // end (then a zero word and a sequence end code follow the data, not counted in
  // `words_left`). The buffer must hold capacity + BitBufferSpareWords + 1 words.
  int FillBuffer(uint32_t* buffer, int32_t capacity, int32_t& words_left, uint32_t*& cursor);

  // n is 1 to 32 throughout. Each refills first when fewer than 2 words are left. Inline:
  // the macroblock layer calls them for nearly every field, and the refill is the rare path.
  uint32_t ShowBits(int n) {
    if (words_left < 2) [[unlikely]] Refill();
    const int32_t end = bit_offset + n;
    if (end <= 32) return word >> (32 - n);
    return word >> (32 - n) | cursor[1] >> (64 - end);
  }
  uint32_t GetBits(int n) {
    const uint32_t value = ShowBits(n);
    AdvanceUnchecked(n);
    return value;
  }
  uint32_t GetBit() { return GetBits(1); }
  void SkipBits(int n) {
    if (words_left < 2) [[unlikely]] Refill();
    AdvanceUnchecked(n);
  }
  // Advances exactly 32 bits without a refill check (only after a 32-bit peek).
  void SkipWord() {
    ++cursor;
    --words_left;
    word = *cursor << bit_offset;
  }
  bool PeekEquals(int n, uint32_t value) { return ShowBits(n) == value; }

  // The next 32 bits, without a refill check and without moving: only where the caller
  // has made sure that the word after `cursor` is buffered (a block's coefficients).
  uint32_t PeekWordUnchecked() const {
    const uint64_t pair = uint64_t{cursor[0]} << 32 | cursor[1];
    return static_cast<uint32_t>(pair << bit_offset >> 32);
  }
  // Advances n bits (0 to 32) without a refill check, under the same guarantee.
  void AdvanceUnchecked(int n) {
    const int32_t end = bit_offset + n;
    if (end >= 32) {
      ++cursor;
      --words_left;
      bit_offset = end - 32;
      word = *cursor << bit_offset;
    } else {
      bit_offset = end;
      word <<= n;
    }
  }
  // Moves to `consumed` bits past the first bit of the word at `cursor`, under the same
  // guarantee: how a reader that held the bits in registers hands the position back.
  void MoveFromCursorWord(int32_t consumed) {
    const int32_t whole_words = consumed >> 5;
    cursor += whole_words;
    words_left -= whole_words;
    bit_offset = consumed & 31;
    word = *cursor << bit_offset;
  }
  // Byte-aligns and moves to the next 0x00 0x00 0x01 prefix. Returns 1 when found, -2
  // when the data ran out.
  int NextStartCode();
  // Collects bytes up to the next start-code prefix (position byte-aligned).
  PayloadBuffer ReadUntilStartCode();
  // The extra-information loop: null when its first bit is 0.
  PayloadBuffer ReadExtraInformation();

  uint32_t word = 0;        // unconsumed bits of the current word, left-aligned
  int32_t bit_offset = 0;   // bits of the current word already consumed, 0 to 31
  int32_t words_left = 0;   // valid words from the current word on
  uint32_t* cursor = nullptr;  // the current word inside the owner's bit_buffer
  bool at_end = false;      // the source has reported that it has no more data
  // A word at or before `cursor` that refills keep in the buffer (moved along with the
  // unread words), so that the reader can return to it: where a macroblock began. Null when
  // none is wanted; a refill sets it null when keeping it would leave less than half the
  // buffer for new data.
  uint32_t* mark = nullptr;
  SystemStreamReader* source = nullptr;
  MpegVideoDecoder* owner = nullptr;  // gives bit_buffer and refill_words
};

// The reader's next bits held in registers, for a run of reads whose words the caller has
// made sure are buffered (it works out how many it needs against words_left): no refill
// check and no branch a read. `cache` holds the next `count` bits (32 to 63) at its top;
// below them are zeros or the stream's own bits, and `next` is the word after the counted
// ones. Each advance ORs in the two words at `next` below the counted bits and counts the
// first of them if it fits whole. The reads are BitReader's, so that a decoder written for
// one takes either. Finish hands the position back to the reader; until then the reader is
// not to be used. Thread of the decode step.
class RegisterBits {
 public:
  explicit RegisterBits(BitReader& r)
      : reader(r),
        next(r.cursor + 1 + (r.bit_offset != 0)),
        cache(Pair(r.cursor) << r.bit_offset),
        count(static_cast<uint32_t>(32 - r.bit_offset) | 32) {}
  // n is 1 to 32.
  uint32_t ShowBits(int n) const { return static_cast<uint32_t>(cache >> (64 - n)); }
  // n is 0 to 32.
  void AdvanceUnchecked(int n) {
    cache <<= n;
    const uint32_t left = (count - static_cast<uint32_t>(n)) & 63;  // bits still counted
    cache |= Pair(next) >> left;
    next += (left >> 5) ^ 1;
    count = left | 32;
  }
  uint32_t GetBits(int n) {
    const uint32_t value = ShowBits(n);
    AdvanceUnchecked(n);
    return value;
  }
  void Finish() {
    reader.MoveFromCursorWord(static_cast<int32_t>(next - reader.cursor) * 32 - static_cast<int32_t>(count));
  }

  // Two words, the first highest: one load and a rotation on a little-endian machine.
  static uint64_t Pair(const uint32_t* p) {
    uint64_t v;
    __builtin_memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::little) return v << 32 | v >> 32;
    return v;
  }

 private:
  BitReader& reader;
  const uint32_t* next;
  uint64_t cache;
  uint32_t count;
};

}  // namespace kelmira
