#include "theora/theora_source.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <new>

#include "engine/clock.h"
#include "engine/frame_pool.h"
#include "engine/frame_sink.h"
#include "engine/video_frame.h"
#include "input/byte_stream.h"
#include "theora/frame_time.h"
#include "theora/picture_copy.h"

namespace kelmira {
namespace {

constexpr uint32_t ReadSize = 4096;
constexpr uint32_t TheoraFrameCount = 5;
// A stream that claims 0 frames a second still gets increasing times, as if at 25/1.
constexpr uint32_t FallbackFpsNumerator = 25;
constexpr uint32_t FallbackFpsDenominator = 1;
// Largest coded frame width and height accepted. A header may declare up to 2^20 pixels
// each way; libtheora would then allocate gigabytes and spend minutes on every packet.
constexpr uint32_t MaxCodedSize = 4096;
// While the headers are read, this many bytes without a complete Ogg page end the search:
// a file that is not Ogg is not read to its end on the window thread.
constexpr uint64_t PageSearchBytes = 1024 * 1024;

const char* const TheoraHeaderError = "Error parsing Theora stream headers; 不正なストリーム？";
const char* const VorbisHeaderError = "Error parsing Vorbis stream headers; 不正なストリーム？";
const char* const HeadersEndError = "End of file while searching for codec headers.";

}  // namespace

TheoraSource::TheoraSource(ByteStream* stream, FrameSink* sink) : buffered(stream), sink(sink) {}

TheoraSource::~TheoraSource() {
  if (vorbis_found) ogg_stream_clear(&vorbis_stream);
  if (audio_dsp_ready) {
    vorbis_block_clear(&audio_block);
    vorbis_dsp_clear(&audio_dsp);
  }
  if (audio_headers_ready) {
    vorbis_comment_clear(&audio_comment);
    vorbis_info_clear(&audio_info);
  }
  if (theora_found) ogg_stream_clear(&theora_stream);
  if (video_decoder_ready) theora_clear(&video_decoder);
  if (video_headers_ready) {
    theora_comment_clear(&video_comment);
    theora_info_clear(&video_info);
  }
  if (sync_ready) ogg_sync_clear(&sync);
}

bool TheoraSource::ReadMore() {
  char* const buffer = ogg_sync_buffer(&sync, ReadSize);
  // libogg gives no buffer only when it cannot grow its own: not the end of the file.
  if (!buffer) throw std::bad_alloc();
  const uint32_t count = stream->Read(buffer, ReadSize);
  if (count == 0) return false;
  ogg_sync_wrote(&sync, static_cast<long>(count));
  bytes_without_page += count;
  return true;
}

bool TheoraSource::ReadMoreWhileSearching() {
  return bytes_without_page < PageSearchBytes && ReadMore();
}

bool TheoraSource::Open() {
  // libogg, libvorbis and libtheora report a failed allocation as a bad header or a page
  // they could not take; errno, which malloc sets, tells the two apart.
  errno = 0;
  try {
    if (ReadHeaders()) return true;
  } catch (const char*) {
    if (errno == ENOMEM) throw std::bad_alloc();
    throw;
  }
  if (errno == ENOMEM) throw std::bad_alloc();
  return false;
}

bool TheoraSource::ReadHeaders() {
  theora_found = vorbis_found = false;
  theora_headers = vorbis_headers = 0;
  picture_ready = false;
  picture_time = 0;
  next_frame = 0;
  granule_origin = 0;
  origin_known = false;
  ogg_sync_init(&sync);
  sync_ready = true;
  vorbis_info_init(&audio_info);
  vorbis_comment_init(&audio_comment);
  audio_headers_ready = true;
  theora_info_init(&video_info);
  theora_comment_init(&video_comment);
  video_headers_ready = true;
  stream->Seek(0, SeekOrigin::Begin);

  DiscoverStreams();
  ReadRemainingHeaders();
  SetUpDecoders();
  ConfigurePool();
  return theora_found && video_decoder_ready;
}

void TheoraSource::DiscoverStreams() {
  while (ReadMoreWhileSearching()) {
    while (ogg_sync_pageout(&sync, &page) > 0) {
      bytes_without_page = 0;
      if (!ogg_page_bos(&page)) {
        // The first page past the headers' first pages belongs to a stream found, or to
        // none; either way it is kept by whichever state accepts it.
        if (theora_found) ogg_stream_pagein(&theora_stream, &page);
        if (vorbis_found) ogg_stream_pagein(&vorbis_stream, &page);
        return;
      }
      ogg_stream_state trial{};
      ogg_stream_init(&trial, ogg_page_serialno(&page));
      ogg_stream_pagein(&trial, &page);
      const bool has_packet = ogg_stream_packetout(&trial, &packet) == 1;
      if (has_packet && !theora_found &&
          theora_decode_header(&video_info, &video_comment, &packet) >= 0) {
        theora_stream = trial;
        theora_found = true;
        theora_headers = 1;
      } else if (has_packet && !vorbis_found &&
                 vorbis_synthesis_headerin(&audio_info, &audio_comment, &packet) >= 0) {
        vorbis_stream = trial;
        vorbis_found = true;
        vorbis_headers = 1;
      } else {
        ogg_stream_clear(&trial);
      }
    }
  }
}

void TheoraSource::ReadRemainingHeaders() {
  while ((theora_found && theora_headers < 3) || (vorbis_found && vorbis_headers < 3)) {
    while (theora_found && theora_headers < 3) {
      const int result = ogg_stream_packetout(&theora_stream, &packet);
      if (result == 0) break;
      if (result < 0 || theora_decode_header(&video_info, &video_comment, &packet) != 0) {
        throw TheoraHeaderError;
      }
      ++theora_headers;
    }
    while (vorbis_found && vorbis_headers < 3) {
      const int result = ogg_stream_packetout(&vorbis_stream, &packet);
      if (result == 0) break;
      if (result < 0 || vorbis_synthesis_headerin(&audio_info, &audio_comment, &packet) != 0) {
        throw VorbisHeaderError;
      }
      ++vorbis_headers;
    }
    if (ogg_sync_pageout(&sync, &page) > 0) {
      bytes_without_page = 0;
      if (theora_found) ogg_stream_pagein(&theora_stream, &page);
      if (vorbis_found) ogg_stream_pagein(&vorbis_stream, &page);
    } else if (!ReadMoreWhileSearching()) {
      throw HeadersEndError;
    }
  }
}

void TheoraSource::SetUpDecoders() {
  if (theora_found) {
    video_decoder_ready = video_info.width <= MaxCodedSize && video_info.height <= MaxCodedSize &&
                          theora_decode_init(&video_decoder, &video_info) == 0;
    // Headers that libtheora read whole describe a decoder it can make; one it could not
    // make within the size limit lacked the memory for its reference pictures.
    if (!video_decoder_ready && theora_headers == 3 && video_info.width <= MaxCodedSize &&
        video_info.height <= MaxCodedSize) {
      throw PictureMemoryError(video_info.frame_width, video_info.frame_height);
    }
  } else {
    theora_comment_clear(&video_comment);
    theora_info_clear(&video_info);
    video_headers_ready = false;
  }
  if (vorbis_found) {
    // The audio is never decoded; a synthesis state that cannot be set up is simply not
    // used, and not cleared either.
    if (vorbis_synthesis_init(&audio_dsp, &audio_info) == 0) {
      vorbis_block_init(&audio_dsp, &audio_block);
      audio_dsp_ready = true;
    }
  } else {
    vorbis_comment_clear(&audio_comment);
    vorbis_info_clear(&audio_info);
    audio_headers_ready = false;
  }
}

void TheoraSource::ConfigurePool() {
  pool = sink->GetFramePool();
  if (!pool) return;
  // Rounded up, not down, so that the frames hold the whole visible picture; the columns
  // beyond it fall outside the window's client area, which has the visible size.
  // A refused stream asks for nothing: its picture size may be far beyond any heap.
  const uint32_t width = video_decoder_ready ? (video_info.frame_width + 15) & ~15u : 0;
  const uint32_t height = video_decoder_ready ? (video_info.frame_height + 15) & ~15u : 0;
  FrameFormat format;
  pool->Configure(FrameFormat{TheoraFrameCount, width, height}, format);
  if (!pool->Allocate()) throw PictureMemoryError(video_info.frame_width, video_info.frame_height);
}

void TheoraSource::GetVideoSize(uint32_t& width, uint32_t& height) const {
  width = video_info.frame_width;
  height = video_info.frame_height;
}

void TheoraSource::GetFrameRate(uint32_t& numerator, uint32_t& denominator) const {
  numerator = video_info.fps_numerator;
  denominator = video_info.fps_denominator;
}

int64_t TheoraSource::TimeOfFrame(int64_t frame) const {
  uint32_t numerator = video_info.fps_numerator;
  uint32_t denominator = video_info.fps_denominator;
  if (numerator == 0) {
    numerator = FallbackFpsNumerator;
    denominator = FallbackFpsDenominator;
  }
  return FrameTime(frame, numerator, denominator);
}

int64_t TheoraSource::FrameOfGranule(int64_t granulepos) {
  if (granulepos < 0) return -1;
  const int64_t frame = theora_granule_frame(&video_decoder, granulepos);
  if (frame < 0) return -1;
  if (!origin_known) {
    granule_origin = frame - next_frame;
    origin_known = true;
  }
  return frame - granule_origin;
}

void TheoraSource::TakePacketsAfterGap() {
  after_gap.clear();
  after_gap_next = 0;
  ogg_packet taken;
  int result = 0;
  while ((result = ogg_stream_packetout(&theora_stream, &taken)) != 0) {
    if (result > 0) after_gap.push_back({taken, -1});
  }
  // The last packet a page completes carries the page's granule position; the packets
  // before it are the frames just before that one.
  int64_t following = -1;
  for (size_t i = after_gap.size(); i-- > 0;) {
    int64_t frame = FrameOfGranule(after_gap[i].packet.granulepos);
    if (frame < 0 && following > 0) frame = following - 1;
    after_gap[i].frame = frame;
    following = frame;
  }
}

bool TheoraSource::TakePacket(int64_t& frame) {
  if (after_gap_next >= after_gap.size()) {
    after_gap.clear();
    after_gap_next = 0;
    const int result = ogg_stream_packetout(&theora_stream, &packet);
    if (result == 0) return false;
    if (result > 0) {
      frame = FrameOfGranule(packet.granulepos);
      if (frame < 0) frame = next_frame;
      return true;
    }
    TakePacketsAfterGap();
    if (after_gap.empty()) return false;
  }
  const TakenPacket& taken = after_gap[after_gap_next++];
  packet = taken.packet;
  // Counted back from a granule position, a frame never lies before the next one counted
  // on: a gap only ever moves time forward.
  frame = std::max(taken.frame, next_frame);
  return true;
}

bool TheoraSource::DecodeFrame() {
  if (!theora_found || !video_decoder_ready) return false;
  while (!picture_ready) {
    int64_t frame = 0;
    if (TakePacket(frame)) {
      next_frame = frame + 1;
      // A refused packet gives no picture but keeps its place in time: libtheora would
      // still hand out its frame buffer, which before the first decoded picture points at
      // no picture at all.
      if (theora_decode_packetin(&video_decoder, &packet) != 0) continue;
      picture_time = TimeOfFrame(frame);
      picture_ready = true;
      break;
    }
    // Pages the header loop read past are handed over before reading on: a small file
    // read to its end while its headers were read would otherwise lose its pictures.
    // Bytes skipped for a damaged page (a result below 0) may still leave whole pages in
    // the buffer, so only "no page" asks for more data.
    const int result = ogg_sync_pageout(&sync, &page);
    if (result > 0) {
      // Pages of other streams are refused; a page refused for want of memory would lose
      // its pictures without a word.
      errno = 0;
      if (ogg_stream_pagein(&theora_stream, &page) != 0 && errno == ENOMEM) throw std::bad_alloc();
      continue;
    }
    if (result < 0) continue;
    if (!ReadMore()) return false;
  }
  yuv_buffer picture{};
  if (theora_decode_YUVout(&video_decoder, &picture) == 0) OutputPicture(picture, picture_time);
  picture_ready = false;
  return true;
}

void TheoraSource::OutputPicture(const yuv_buffer& picture, int64_t time) {
  if (!pool) return;
  VideoFrame* frame = nullptr;
  if (!pool->Acquire(frame)) return;
  frame->timestamp = time;
  FrameTarget target;
  if (!frame->Lock(target.width, target.height, target.pitch, target.address)) {
    pool->Release(frame);
    return;
  }
  const VisibleArea area{video_info.offset_x, video_info.offset_y, video_info.frame_width,
                         video_info.frame_height};
  CopyVisiblePicture(picture, area, target);
  frame->Unlock();
  sink->Submit(frame);
}

std::unique_ptr<VideoSource> MakeTheoraSource(ByteStream* stream, FrameSink* sink) {
  return std::make_unique<TheoraSource>(stream, sink);
}

}  // namespace kelmira
