// Plays the Theora stream of an Ogg file: finds the logical streams, reads the Theora (and
// Vorbis) headers, decodes pictures with libtheora, stamps them from their granule
// positions and copies the visible picture into pooled frames.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <ogg/ogg.h>
#include <theora/theora.h>
#include <vorbis/codec.h>

#include "engine/video_source.h"
#include "input/buffered_byte_stream.h"

namespace kelmira {

class ByteStream;
class FramePool;
class FrameSink;

class TheoraSource final : public VideoSource {
 public:
  // `stream` and `sink` are borrowed and outlive the source. Nothing is read.
  TheoraSource(ByteStream* stream, FrameSink* sink);
  // Clears only the library states that Open set up.
  ~TheoraSource() override;
  TheoraSource(const TheoraSource&) = delete;
  TheoraSource& operator=(const TheoraSource&) = delete;

  // Window thread, once. Rewinds the stream, reads every header and sets up the decoder and
  // the frame pool. Returns true when a Theora stream was found and its decoder set up.
  // Throws a message text (const char*) for broken headers or a file that ends before they
  // are complete; a megabyte read without a complete Ogg page counts as that end (or, before
  // any stream was found, as a file with no Ogg pages). Throws std::bad_alloc when the
  // libraries ran out of memory (PictureMemoryError when the pool or the decoder could not
  // get its pictures). Blocks on file reads.
  bool Open();
  // Window thread. The visible picture size. Valid after Open.
  void GetVideoSize(uint32_t& width, uint32_t& height) const override;
  // The stream's frame rate as its header gives it (numerator may be 0). Valid after Open.
  void GetFrameRate(uint32_t& numerator, uint32_t& denominator) const override;
  // Decode thread. Decodes the next packet and outputs its picture: true; false at the end
  // of the file or without a Theora stream. Damage costs only what it hits: a page that
  // fails its checksum is skipped (libogg reports the gap), a packet libtheora refuses gives
  // no picture, and the pictures after either keep their own times (from the granule
  // positions of the pages), so the last good picture stays on screen through the gap.
  // Throws of its own only std::bad_alloc, when libogg cannot grow its buffers (the sink's
  // Submit may pass on the renderer's text). Blocks on file reads and in FramePool::Acquire.
  bool DecodeFrame();

  // The source interface: Open and DecodeFrame.
  bool Prepare() override { return Open(); }
  bool DecodeStep() override { return DecodeFrame(); }

 private:
  // Open's work: the headers, the decoders and the pool.
  bool ReadHeaders();
  // Reads up to 4096 bytes into `sync`; false at the end of the file or on a read error.
  bool ReadMore();
  // ReadMore while header reading has not gone a megabyte without a complete page.
  bool ReadMoreWhileSearching();
  void DiscoverStreams();
  void ReadRemainingHeaders();
  void SetUpDecoders();
  void ConfigurePool();
  int64_t TimeOfFrame(int64_t frame) const;
  // The frame number a granule position stands for, counted like the packets (from the
  // stream's first packet); -1 for none.
  int64_t FrameOfGranule(int64_t granulepos);
  // Takes the next Theora packet into `packet` with its frame number: true, or false when
  // no complete packet is waiting.
  bool TakePacket(int64_t& frame);
  // After a gap: takes every packet waiting and numbers them back from the granule position
  // of the page they end.
  void TakePacketsAfterGap();
  void OutputPicture(const yuv_buffer& picture, int64_t time);

  ogg_sync_state sync{};
  ogg_page page{};
  ogg_stream_state vorbis_stream{};
  ogg_stream_state theora_stream{};
  ogg_packet packet{};
  theora_info video_info{};
  theora_comment video_comment{};
  theora_state video_decoder{};
  vorbis_info audio_info{};
  vorbis_dsp_state audio_dsp{};
  vorbis_block audio_block{};
  vorbis_comment audio_comment{};
  bool theora_found = false;
  bool vorbis_found = false;
  int32_t theora_headers = 0;
  int32_t vorbis_headers = 0;
  int64_t picture_time = 0;  // ticks
  bool picture_ready = false;
  // Frame numbers: the one the next packet takes when it has no granule position of its
  // own, and how far the stream's granule positions run ahead of the packet count (the
  // first granule position seen sets it, so a stream that does not start at frame 0 still
  // starts at time 0).
  int64_t next_frame = 0;
  int64_t granule_origin = 0;
  bool origin_known = false;
  // Packets taken after a gap with their frame numbers (-1: counted on), used up before
  // the stream is read again. Their bytes stay in theora_stream until its next page.
  struct TakenPacket {
    ogg_packet packet;
    int64_t frame;
  };
  std::vector<TakenPacket> after_gap;
  size_t after_gap_next = 0;
  uint64_t bytes_without_page = 0;  // read since the last complete page
  BufferedByteStream buffered;  // over the borrowed stream: one file read per 64 KiB
  ByteStream* stream = &buffered;
  FrameSink* sink;
  FramePool* pool = nullptr;

  // What Open has set up, so that destruction clears exactly that, even after a throw.
  bool sync_ready = false;
  bool video_headers_ready = false;  // video_info and video_comment initialised
  bool audio_headers_ready = false;  // audio_info and audio_comment initialised
  bool video_decoder_ready = false;
  bool audio_dsp_ready = false;      // audio_dsp and audio_block initialised
};

// The source kind of Ogg Theora files, for a program's list of sources.
std::unique_ptr<VideoSource> MakeTheoraSource(ByteStream* stream, FrameSink* sink);
inline constexpr SourceKind TheoraKind{"Ogg Theora", &MakeTheoraSource};

}  // namespace kelmira
