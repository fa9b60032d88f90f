#include "tools/md5.h"

#include <bit>
#include <cstring>
#include <utility>

namespace kelmira {

namespace {

constexpr int Shifts[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                            5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                            4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                            6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

// floor(abs(sin(i + 1)) × 2^32).
constexpr uint32_t Constants[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
    0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
    0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
    0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
    0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
    0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
    0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
    0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
    0xeb86d391};

// The auxiliary function of round R (0-3) of b, c and d.
template <int R>
uint32_t Mix(uint32_t b, uint32_t c, uint32_t d) {
  if constexpr (R == 0) return (b & c) | (~b & d);
  if constexpr (R == 1) return (d & b) | (~d & c);
  if constexpr (R == 2) return b ^ c ^ d;
  return c ^ (b | ~d);
}

// Step I of the 64: every index and shift a constant, so that no step looks anything up.
template <int I>
void Step(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, const uint32_t* m) {
  constexpr int round = I / 16;
  constexpr int word = round == 0 ? I : round == 1 ? (5 * I + 1) % 16
                                      : round == 2 ? (3 * I + 5) % 16 : (7 * I) % 16;
  a = b + std::rotl(a + Mix<round>(b, c, d) + Constants[I] + m[word], Shifts[I]);
}

// Steps 4G to 4G + 3 of each group G: each step's result becomes the next one's b.
template <int... G>
void Steps(std::integer_sequence<int, G...>, uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d,
           const uint32_t* m) {
  ((Step<4 * G>(a, b, c, d, m), Step<4 * G + 1>(d, a, b, c, m), Step<4 * G + 2>(c, d, a, b, m),
    Step<4 * G + 3>(b, c, d, a, m)),
   ...);
}

}  // namespace

Md5::Md5() : state{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476} {}

// The steps are unrolled and the words copied at once: in the sanitizer build, where every
// table read and byte load of a loop is checked, the digest of each picture took longer
// than decoding it.
void Md5::Transform(const uint8_t* chunk) {
  // The message words are little-endian: one copy on such machines.
  uint32_t m[16];
  std::memcpy(m, chunk, sizeof m);
  if constexpr (std::endian::native != std::endian::little) {
    for (int i = 0; i < 16; ++i) {
      m[i] = static_cast<uint32_t>(chunk[i * 4]) | static_cast<uint32_t>(chunk[i * 4 + 1]) << 8 |
             static_cast<uint32_t>(chunk[i * 4 + 2]) << 16 |
             static_cast<uint32_t>(chunk[i * 4 + 3]) << 24;
    }
  }
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  Steps(std::make_integer_sequence<int, 16>(), a, b, c, d, m);
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

void Md5::Update(const uint8_t* data, size_t size) {
  length += size;
  if (pending_size > 0) {
    const size_t take = size < 64 - pending_size ? size : 64 - pending_size;
    std::memcpy(pending + pending_size, data, take);
    pending_size += take;
    data += take;
    size -= take;
    if (pending_size < 64) return;
    Transform(pending);
    pending_size = 0;
  }
  for (; size >= 64; data += 64, size -= 64) Transform(data);
  std::memcpy(pending, data, size);
  pending_size = size;
}

std::string Md5::HexDigest() {
  const uint64_t bits = length * 8;
  const uint8_t pad = 0x80;
  const uint8_t zero = 0;
  Update(&pad, 1);
  while (pending_size != 56) Update(&zero, 1);
  uint8_t tail[8];
  for (int i = 0; i < 8; ++i) tail[i] = static_cast<uint8_t>(bits >> (8 * i));
  Update(tail, 8);
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (uint32_t word : state) {
    for (int i = 0; i < 4; ++i) {
      const uint8_t byte = static_cast<uint8_t>(word >> (8 * i));
      hex += digits[byte >> 4];
      hex += digits[byte & 15];
    }
  }
  return hex;
}

}  // namespace kelmira
