// Writers of small MPEG-1 video elementary streams and of the system stream around them,
// for crafted decoder inputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelmira::test {

using Bytes = std::vector<uint8_t>;

// Writes bits first-transmitted first.
class BitWriter {
 public:
  void Put(uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) PutBit((value >> i) & 1);
  }
  // A code written as a string of '0' and '1'.
  void Code(const char* pattern) {
    for (; *pattern != 0; ++pattern) PutBit(*pattern == '1' ? 1 : 0);
  }
  void AlignWithZeros() {
    while (used != 0) PutBit(0);
  }
  void StartCode(uint8_t code) {
    AlignWithZeros();
    Put(0x000001, 24);
    Put(code, 8);
  }
  const Bytes& bytes() const { return data; }

 private:
  void PutBit(uint32_t bit) {
    if (used == 0) data.push_back(0);
    if (bit != 0) data.back() |= static_cast<uint8_t>(0x80 >> used);
    used = (used + 1) & 7;
  }
  Bytes data;
  int used = 0;
};

// Header and macroblock syntax of ISO/IEC 11172-2 for hand-made pictures.
class VideoBuilder {
 public:
  void SequenceHeader(uint32_t width, uint32_t height, uint32_t rate_code = 5,
                      const uint8_t* intra_matrix_zigzag = nullptr) {
    w.StartCode(0xB3);
    w.Put(width, 12);
    w.Put(height, 12);
    w.Put(1, 4);          // pel aspect ratio
    w.Put(rate_code, 4);
    w.Put(0x3FFFF, 18);   // bit rate
    w.Put(1, 1);          // marker
    w.Put(20, 10);        // vbv buffer size
    w.Put(0, 1);          // constrained parameters
    w.Put(intra_matrix_zigzag != nullptr ? 1 : 0, 1);
    if (intra_matrix_zigzag != nullptr) {
      for (int k = 0; k < 64; ++k) w.Put(intra_matrix_zigzag[k], 8);
    }
    w.Put(0, 1);  // non-intra matrix
  }
  void Gop() {
    w.StartCode(0xB8);
    w.Put(0, 25);
    w.Put(1, 1);  // closed
    w.Put(0, 1);
  }
  // type 1 I, 2 P, 3 B, 4 D; f_code used for both directions.
  void Picture(uint32_t temporal_reference, uint32_t type, uint32_t f_code = 1) {
    w.StartCode(0x00);
    w.Put(temporal_reference, 10);
    w.Put(type, 3);
    w.Put(0xFFFF, 16);
    if (type == 2 || type == 3) {
      w.Put(0, 1);
      w.Put(f_code, 3);
    }
    if (type == 3) {
      w.Put(0, 1);
      w.Put(f_code, 3);
    }
    w.Put(0, 1);  // no extra information
  }
  void Slice(uint32_t vertical_position, uint32_t quantizer_scale = 8) {
    w.StartCode(static_cast<uint8_t>(vertical_position));
    w.Put(quantizer_scale, 5);
    w.Put(0, 1);
  }
  // An intra macroblock of an I picture whose six blocks hold only a DC of size 0 (grey
  // after the reset predictor), increment `increment` (1 to 3).
  void GreyIntraMacroblock(int increment = 1) {
    Increment(increment);
    w.Code("1");  // intra, no quantiser
    for (int i = 0; i < 4; ++i) w.Code("100" "10");
    for (int i = 0; i < 2; ++i) w.Code("00" "10");
  }
  // An intra macroblock whose luminance DC differential is `diff` (size 4, -15..15 but not
  // 0 or within -7..7), so that pictures can be told apart.
  void IntraMacroblock(int increment, int luma_diff) {
    Increment(increment);
    w.Code("1");
    w.Code("110");  // size 4
    w.Put(static_cast<uint32_t>(luma_diff > 0 ? luma_diff : luma_diff + 15), 4);
    w.Code("10");
    for (int i = 1; i < 4; ++i) w.Code("100" "10");
    for (int i = 0; i < 2; ++i) w.Code("00" "10");
  }
  // A P macroblock with forward motion (codes from the motion table) and no residual.
  void ForwardMotionMacroblock(int increment, const char* horizontal, const char* vertical) {
    Increment(increment);
    w.Code("001");
    w.Code(horizontal);
    w.Code(vertical);
  }
  void Increment(int increment) {
    static const char* const codes[] = {"", "1", "011", "010", "0011", "0010"};
    w.Code(codes[increment]);
  }
  void SequenceEnd() { w.StartCode(0xB7); }
  BitWriter w;
};

// Wraps a video elementary stream into a system stream: pack, system header listing 0xE0,
// packets of at most `packet_size` payload bytes, end code.
inline Bytes SystemStream(const Bytes& video, size_t packet_size = 2000) {
  Bytes out = {0x00, 0x00, 0x01, 0xBA, 0x21, 0x00, 0x01, 0x00, 0x01, 0x80, 0x1B, 0x91,
               0x00, 0x00, 0x01, 0xBB, 0x00, 0x09, 0x80, 0x1B, 0x91, 0x04, 0xE1, 0xFF,
               0xE0, 0xE0, 0x2E};
  for (size_t at = 0; at < video.size(); at += packet_size) {
    const size_t n = video.size() - at < packet_size ? video.size() - at : packet_size;
    const size_t length = n + 1;
    const Bytes head = {0x00, 0x00, 0x01, 0xE0, static_cast<uint8_t>(length >> 8),
                        static_cast<uint8_t>(length), 0x0F};
    out.insert(out.end(), head.begin(), head.end());
    out.insert(out.end(), video.begin() + static_cast<ptrdiff_t>(at),
               video.begin() + static_cast<ptrdiff_t>(at + n));
  }
  const Bytes end = {0x00, 0x00, 0x01, 0xB9};
  out.insert(out.end(), end.begin(), end.end());
  return out;
}

}  // namespace kelmira::test
