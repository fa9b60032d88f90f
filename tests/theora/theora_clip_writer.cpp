/*
 * Encodes painted pictures into packets, lays packets out on Ogg pages, and splits Ogg bytes back
 * into packets. Encode fills an EncodedClip, MuxPages turns its packets into pages, and
 * Concatenate joins pages into a file; Demux goes the other way. Packets travel between these
 * steps as OggPacketData, which owns its bytes, so a test can change the lists before muxing.
 * Stream flags and packet numbers are set only while muxing, from each packet's place in the
 * lists.
 */
#include "tests/theora/theora_clip_writer.h"

#include <cstring>
#include <stdexcept>

#include <ogg/ogg.h>
#include <theora/theoraenc.h>

namespace kelmira::test {
namespace {

// The library owns the packet's memory and may reuse it on the next call, so the bytes are copied
// at once. The begin and end flags are left behind; PacketIn sets them anew, which keeps them
// right after a test drops packets.
OggPacketData Copy(const ogg_packet& packet) {
  OggPacketData data;
  data.bytes.assign(packet.packet, packet.packet + packet.bytes);
  data.granulepos = packet.granulepos;
  return data;
}

// Luma stays within 16 to 215 and chroma within 64 to 191. At x = 10, y = 20, index = 1 luma is 16
// + 75 = 91. The two chroma planes slope differently across, so swapping them changes the picture.
void DefaultPaint(int index, Picture& picture) {
  for (uint32_t y = 0; y < picture.y.height; ++y) {
    for (uint32_t x = 0; x < picture.y.width; ++x) {
      picture.y.at(x, y) = static_cast<uint8_t>(16 + (x * 3 + y * 2 + index * 5) % 200);
    }
  }
  for (Plane* plane : {&picture.u, &picture.v}) {
    const uint32_t tilt = plane == &picture.u ? 1 : 2;
    for (uint32_t y = 0; y < plane->height; ++y) {
      for (uint32_t x = 0; x < plane->width; ++x) {
        plane->at(x, y) = static_cast<uint8_t>(64 + (x * tilt + y + index) % 128);
      }
    }
  }
}

Plane MakePlane(uint32_t width, uint32_t height) {
  Plane plane;
  plane.width = width;
  plane.height = height;
  // Mid-scale 128 is neutral chroma, so a paint function that fills only luma gives a grey
  // picture.
  plane.samples.assign(size_t{width} * height, 128);
  return plane;
}

void AppendPages(ogg_stream_state& state, std::vector<std::vector<uint8_t>>& pages) {
  ogg_page page;
  // Filled up to the largest page, so that a page holds the packets a test puts on it.
  while (ogg_stream_flush_fill(&state, &page, 255 * 255) != 0) {
    // The page points into the stream state's own buffers, which later calls reuse, so header and
    // body are copied out before the next flush.
    std::vector<uint8_t> bytes(page.header, page.header + page.header_len);
    bytes.insert(bytes.end(), page.body, page.body + page.body_len);
    pages.push_back(std::move(bytes));
  }
}

void PacketIn(ogg_stream_state& state, const OggPacketData& data, bool bos, bool eos,
              int64_t packetno) {
  ogg_packet packet{};
  // The cast is only for the C struct's non-const field: libogg copies the bytes into the stream
  // and does not write to them.
  packet.packet = const_cast<unsigned char*>(data.bytes.data());
  packet.bytes = static_cast<long>(data.bytes.size());
  packet.b_o_s = bos ? 1 : 0;
  packet.e_o_s = eos ? 1 : 0;
  packet.granulepos = data.granulepos;
  packet.packetno = packetno;
  ogg_stream_packetin(&state, &packet);
}

}  // namespace

EncodedClip Encode(const ClipSpec& spec) {
  th_info info;
  th_info_init(&info);
  info.frame_width = spec.coded_width;
  info.frame_height = spec.coded_height;
  info.pic_x = spec.pic_x;
  info.pic_y = spec.pic_y;
  info.pic_width = spec.pic_width;
  info.pic_height = spec.pic_height;
  info.fps_numerator = spec.fps_numerator;
  info.fps_denominator = spec.fps_denominator;
  info.aspect_numerator = 1;
  info.aspect_denominator = 1;
  info.pixel_fmt = spec.pixel_fmt;
  info.quality = spec.quality;
  // The low 6 bits of a granule position count the frames since the last key frame, which limits
  // key frames to 64 frames apart.
  info.keyframe_granule_shift = 6;
  th_enc_ctx* const encoder = th_encode_alloc(&info);
  // The encoder keeps its own copy of the settings, so they can be cleared even before checking
  // whether it was made.
  th_info_clear(&info);
  if (!encoder) throw std::runtime_error("th_encode_alloc refused the clip");
  if (spec.keyframe_interval > 0) {
    ogg_uint32_t interval = static_cast<ogg_uint32_t>(spec.keyframe_interval);
    th_encode_ctl(encoder, TH_ENCCTL_SET_KEYFRAME_FREQUENCY_FORCE, &interval, sizeof interval);
  }

  EncodedClip clip;
  th_comment comment;
  th_comment_init(&comment);
  // One packet variable serves headers and pictures alike. The headers must be drained before the
  // first picture goes in.
  ogg_packet packet;
  while (th_encode_flushheader(encoder, &comment, &packet) > 0) clip.headers.push_back(Copy(packet));
  th_comment_clear(&comment);

  // 4:2:0 halves both sides, 4:2:2 only the width and 4:4:4 neither: a 64 × 48 picture has chroma
  // of 32 × 48 in 4:2:2.
  const uint32_t chroma_width =
      spec.pixel_fmt == TH_PF_444 ? spec.coded_width : spec.coded_width / 2;
  const uint32_t chroma_height =
      spec.pixel_fmt == TH_PF_420 ? spec.coded_height / 2 : spec.coded_height;
  for (int i = 0; i < spec.frames; ++i) {
    Picture picture{MakePlane(spec.coded_width, spec.coded_height),
                    MakePlane(chroma_width, chroma_height), MakePlane(chroma_width, chroma_height)};
    (spec.paint ? spec.paint : DefaultPaint)(i, picture);
    // The buffer only points at the picture's samples, so the picture is moved into the clip after
    // the encoder has taken it. Rows are packed, hence a stride equal to the width.
    th_ycbcr_buffer buffer;
    Plane* const planes[3] = {&picture.y, &picture.u, &picture.v};
    for (int p = 0; p < 3; ++p) {
      buffer[p].width = static_cast<int>(planes[p]->width);
      buffer[p].height = static_cast<int>(planes[p]->height);
      buffer[p].stride = static_cast<int>(planes[p]->width);
      buffer[p].data = planes[p]->samples.data();
    }
    if (th_encode_ycbcr_in(encoder, buffer) != 0) {
      th_encode_free(encoder);
      throw std::runtime_error("th_encode_ycbcr_in refused a picture");
    }
    // The second argument tells the encoder that no picture follows the last one.
    while (th_encode_packetout(encoder, i + 1 == spec.frames, &packet) > 0) {
      clip.frames.push_back(Copy(packet));
    }
    clip.pictures.push_back(std::move(picture));
  }
  th_encode_free(encoder);
  return clip;
}

// packets_per_page is a divisor and must be above zero. With 10 frames and 3 a page, the data
// pages hold 3, 3, 3 and 1 packets, the last written by the closing AppendPages. A packet too
// large for one page continues on the next.
std::vector<std::vector<uint8_t>> MuxPages(const std::vector<OggPacketData>& headers,
                                          const std::vector<OggPacketData>& frames,
                                          int serial, int packets_per_page) {
  ogg_stream_state state;
  ogg_stream_init(&state, serial);
  std::vector<std::vector<uint8_t>> pages;
  int64_t packetno = 0;
  for (size_t i = 0; i < headers.size(); ++i) {
    PacketIn(state, headers[i], i == 0, false, packetno++);
    // The first header must be alone on its page, and the flush after the last header makes data
    // start on a fresh one. A single header meets both conditions and is flushed once.
    if (i == 0 || i + 1 == headers.size()) AppendPages(state, pages);
  }
  for (size_t i = 0; i < frames.size(); ++i) {
    PacketIn(state, frames[i], false, i + 1 == frames.size(), packetno++);
    if ((i + 1) % static_cast<size_t>(packets_per_page) == 0) AppendPages(state, pages);
  }
  AppendPages(state, pages);
  ogg_stream_clear(&state);
  return pages;
}

std::vector<uint8_t> MuxClip(const EncodedClip& clip, int packets_per_page) {
  return Concatenate(MuxPages(clip.headers, clip.frames, 0x7e0a, packets_per_page));
}

std::vector<uint8_t> UnknownStreamFirstPage(int serial) {
  const char text[] = "\x01kelmira-unknown-codec";
  OggPacketData data;
  // The array's closing zero byte is left out of the packet.
  data.bytes.assign(text, text + sizeof text - 1);
  data.granulepos = 0;
  return MuxPages({data}, {}, serial, 1).front();
}

// Given the same serial, this page follows the one from UnknownStreamFirstPage: dropping the first
// page leaves this one numbered 1, after that page's 0.
std::vector<uint8_t> UnknownStreamDataPage(int serial) {
  OggPacketData first, second;
  first.bytes = {1, 2, 3};
  second.bytes.assign(300, 0x5a);
  second.granulepos = 7;
  // The first page (bos) is dropped; only the data page is wanted here.
  return MuxPages({first}, {second}, serial, 1).back();
}

std::vector<LogicalStream> Demux(const std::vector<uint8_t>& bytes) {
  ogg_sync_state sync;
  ogg_sync_init(&sync);
  char* buffer = ogg_sync_buffer(&sync, static_cast<long>(bytes.size()));
  std::memcpy(buffer, bytes.data(), bytes.size());
  ogg_sync_wrote(&sync, static_cast<long>(bytes.size()));
  std::vector<LogicalStream> streams;
  // Kept in step with streams by index. Growing the vector moves the plain structs along with
  // their heap pointers, so each state is cleared just once, at the end.
  std::vector<ogg_stream_state> states;
  ogg_page page;
  while (ogg_sync_pageout(&sync, &page) > 0) {
    size_t index = 0;
    while (index < streams.size() && streams[index].serial != ogg_page_serialno(&page)) ++index;
    if (index == streams.size()) {
      streams.push_back({ogg_page_serialno(&page), {}});
      states.emplace_back();
      ogg_stream_init(&states.back(), ogg_page_serialno(&page));
    }
    // Pages of different streams may interleave; each state holds an unfinished packet until its
    // stream's next page completes it.
    ogg_stream_pagein(&states[index], &page);
    ogg_packet packet;
    while (ogg_stream_packetout(&states[index], &packet) > 0) streams[index].packets.push_back(Copy(packet));
  }
  for (auto& state : states) ogg_stream_clear(&state);
  ogg_sync_clear(&sync);
  return streams;
}

// Each Ogg page carries its own header and checksum, so joining pages end to end already makes a
// valid file, also with pages of several streams mixed.
std::vector<uint8_t> Concatenate(const std::vector<std::vector<uint8_t>>& parts) {
  std::vector<uint8_t> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

}  // namespace kelmira::test
