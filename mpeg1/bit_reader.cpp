#include "mpeg1/bit_reader.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "input/system_stream_reader.h"
#include "mpeg1/mpeg_video_decoder.h"
#include "mpeg1/start_codes.h"

namespace kelmira {

namespace {

constexpr size_t PayloadStep = 2048;

uint32_t FromStreamOrder(uint32_t word) {
  if constexpr (std::endian::native == std::endian::little) return __builtin_bswap32(word);
  return word;
}

// Payload buffers grow in fixed steps rather than by the vector's own doubling.
void Append(std::vector<uint8_t>& payload, uint32_t byte) {
  if (payload.size() == payload.capacity()) payload.reserve(payload.capacity() + PayloadStep);
  payload.push_back(static_cast<uint8_t>(byte));
}

}  // namespace

void BitReader::Refill() {
  if (FillBuffer(owner->bit_buffer.get(), owner->refill_words, words_left, cursor) == 0 &&
      words_left < 1) {
    throw EndOfDataText;
  }
  word = *cursor << bit_offset;
}

int BitReader::FillBuffer(uint32_t* buffer, int32_t capacity, int32_t& words_left,
                          uint32_t*& cursor) {
  if (at_end) return 0;
  capacity = std::max(capacity, MinRefillWords);
  const int32_t unread = words_left > 0 ? words_left : 0;
  // The word before the cursor moves along with the unread ones: NextStartCode may have to
  // step back into it when a refill fell inside the start-code prefix it just read.
  int32_t kept = cursor != nullptr && cursor > buffer ? 1 : 0;
  // So do the words from the mark on, while they take at most half the buffer.
  int32_t marked = -1;  // words from the mark to the cursor
  if (mark != nullptr && cursor != nullptr && mark <= cursor) {
    marked = static_cast<int32_t>(cursor - mark);
    if (marked > capacity / 2) marked = -1;
  }
  mark = nullptr;
  if (marked > kept) kept = marked;
  if (unread + kept > 0) {
    std::memmove(buffer, cursor - kept, static_cast<size_t>(unread + kept) * sizeof(uint32_t));
  }
  cursor = buffer + kept;  // a reader not yet positioned starts at the buffer
  if (marked >= 0) mark = cursor - marked;
  uint32_t* const fresh = cursor + unread;

  // Words kept beyond the one before the cursor come out of the room for new ones, so the
  // buffer never holds more than capacity + 1 words before the two appended at the end.
  const int32_t room = capacity - unread - (kept > 1 ? kept - 1 : 0);
  // A full buffer asks the source for nothing; a request of 0 bytes says nothing about the
  // end of the data.
  if (room <= 0) return 1;

  auto* const bytes = reinterpret_cast<uint8_t*>(fresh);
  const uint32_t count = source->Read(bytes, static_cast<uint32_t>(room) * 4);
  if (count == 0) {
    fresh[0] = 0;
    fresh[1] = SequenceEndCode;
    at_end = true;
    return 0;
  }
  const uint32_t padded = (count + 3) & ~3u;
  std::memset(bytes + count, 0, padded - count);
  const int32_t fresh_words = static_cast<int32_t>(padded / 4);
  for (int32_t i = 0; i < fresh_words; ++i) fresh[i] = FromStreamOrder(fresh[i]);
  words_left = unread + fresh_words;
  return 1;
}

int BitReader::NextStartCode() {
  if (words_left < 2) Refill();
  if ((bit_offset & 7) != 0) SkipBits(8 - (bit_offset & 7));
  int zero_bytes = 0;
  for (;;) {
    if (words_left <= 0) return -2;
    const uint32_t byte = GetBits(8);
    if (byte == 0) {
      zero_bytes = std::min(zero_bytes + 1, 2);
    } else if (byte == 1 && zero_bytes == 2) {
      break;
    } else {
      zero_bytes = 0;
    }
  }
  // Back to the first byte of the prefix; at most one word back, which FillBuffer keeps.
  bit_offset -= 24;
  if (bit_offset < 0) {
    --cursor;
    ++words_left;
    bit_offset += 32;
  }
  word = *cursor << bit_offset;
  return 1;
}

PayloadBuffer BitReader::ReadUntilStartCode() {
  auto payload = std::make_unique<std::vector<uint8_t>>();
  payload->reserve(PayloadStep);
  while (ShowBits(24) != 0x000001) Append(*payload, GetBits(8));
  return payload;
}

PayloadBuffer BitReader::ReadExtraInformation() {
  if (GetBit() == 0) return nullptr;
  auto payload = std::make_unique<std::vector<uint8_t>>();
  payload->reserve(PayloadStep);
  do {
    Append(*payload, GetBits(8));
  } while (GetBit() == 1);
  return payload;
}

}  // namespace kelmira
