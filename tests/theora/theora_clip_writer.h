// Makes small Ogg Theora clips for the tests with libtheora's encoder: packets first, so a
// test can damage or drop any of them, then pages with valid checksums.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include <theora/codec.h>

namespace kelmira::test {

// One plane of a picture to be encoded, top row first.
struct Plane {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> samples;
  uint8_t& at(uint32_t x, uint32_t y) { return samples[size_t{y} * width + x]; }
  uint8_t at(uint32_t x, uint32_t y) const { return samples[size_t{y} * width + x]; }
};

struct Picture {
  Plane y, u, v;  // at the coded size; chroma at the pixel format's size
};

struct ClipSpec {
  uint32_t coded_width = 64;  // multiples of 16
  uint32_t coded_height = 64;
  uint32_t pic_x = 0;
  uint32_t pic_y = 0;  // from the top
  uint32_t pic_width = 64;
  uint32_t pic_height = 64;
  uint32_t fps_numerator = 25;
  uint32_t fps_denominator = 1;
  th_pixel_fmt pixel_fmt = TH_PF_420;
  int quality = 63;
  int frames = 10;
  int keyframe_interval = 0;  // forced distance between key frames; 0: the encoder's own
  // Fills picture `index`; by default a moving gradient.
  std::function<void(int index, Picture& picture)> paint;
};

struct OggPacketData {
  std::vector<uint8_t> bytes;
  int64_t granulepos = -1;
};

struct EncodedClip {
  std::vector<OggPacketData> headers;  // the three header packets
  std::vector<OggPacketData> frames;   // one data packet a picture
  std::vector<Picture> pictures;       // what was encoded, for comparison
};

EncodedClip Encode(const ClipSpec& spec);

// The pages of one logical stream, in order.
std::vector<std::vector<uint8_t>> MuxPages(const std::vector<OggPacketData>& headers,
                                          const std::vector<OggPacketData>& frames,
                                          int serial, int packets_per_page);

// Header 1 on its own page, headers 2 and 3 on the next, then `packets_per_page` data
// packets a page.
std::vector<uint8_t> MuxClip(const EncodedClip& clip, int packets_per_page = 1);

// The first page of a logical stream of a codec nobody knows, and one page of its data.
std::vector<uint8_t> UnknownStreamFirstPage(int serial);
std::vector<uint8_t> UnknownStreamDataPage(int serial);

// The logical streams of an Ogg file, in the order of their first pages, as packets.
struct LogicalStream {
  int serial = 0;
  std::vector<OggPacketData> packets;
};
std::vector<LogicalStream> Demux(const std::vector<uint8_t>& bytes);

std::vector<uint8_t> Concatenate(const std::vector<std::vector<uint8_t>>& parts);

}  // namespace kelmira::test
