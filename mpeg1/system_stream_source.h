// The MPEG-1 system-stream source: the stream probe finds the system header, its reader
// hands the first video stream to the MPEG-1 video decoder, and the decoder's first step
// reads the sequence header, which configures the frame pool.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/video_source.h"
#include "input/buffered_byte_stream.h"

namespace kelmira {

class MpegStreamProbe;
class MpegVideoDecoder;

class MpegSystemStreamSource final : public VideoSource {
 public:
  // Size in bytes of the decoder's bit buffer.
  static constexpr uint32_t BitBufferBytes = 80000;

  // `stream` and `sink` are borrowed and outlive the source. Nothing is read.
  MpegSystemStreamSource(ByteStream* stream, FrameSink* sink);
  // Deletes the decoder (which gives its held frames back to the pool), then the probe
  // with the reader the decoder read.
  ~MpegSystemStreamSource() override;

  // Probe, CreateReader(0), the decoder, and its first DecodeStep, which must find and
  // read a sequence header. False when the probe or the reader refuses or the first step
  // ends the stream; the decoder's texts pass through.
  bool Prepare() override;
  // The sequence header's horizontal_size and vertical_size.
  void GetVideoSize(uint32_t& width, uint32_t& height) const override;
  // The sequence header's picture rate: 24000/1001, 30000/1001 and 60000/1001 for the
  // NTSC codes, whole frames per second over 1 for the others.
  void GetFrameRate(uint32_t& numerator, uint32_t& denominator) const override;
  bool DecodeStep() override;

  // For the fuzz harness's progress check; null before Prepare.
  const MpegVideoDecoder* Decoder() const { return decoder.get(); }

 private:
  // The probe and its reader read the file through this buffer: the system layer's small
  // reads and skips between packets cost no system call of their own.
  BufferedByteStream stream;
  FrameSink* const sink;
  std::unique_ptr<MpegStreamProbe> probe;     // owns the reader that `decoder` reads
  std::unique_ptr<MpegVideoDecoder> decoder;  // declared after `probe`: destroyed first
};

// The source kind of MPEG-1 system streams, for a program's list of sources.
std::unique_ptr<VideoSource> MakeMpegSystemStreamSource(ByteStream* stream, FrameSink* sink);
inline constexpr SourceKind MpegSystemStreamKind{"MPEG-1 system stream",
                                                 &MakeMpegSystemStreamSource};

}  // namespace kelmira
