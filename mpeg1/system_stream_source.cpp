/*
 * Chains probe, reader and video decoder, and answers every size, rate and step call from the
 * decoder. Until Prepare creates it, size and rate read as zero and DecodeStep returns false.
 */
#include "mpeg1/system_stream_source.h"

#include "input/mpeg_stream_probe.h"
#include "mpeg1/mpeg_video_decoder.h"

namespace kelmira {

MpegSystemStreamSource::MpegSystemStreamSource(ByteStream* stream, FrameSink* sink)
    : stream(stream), sink(sink) {}

// Defined here because unique_ptr must see the complete probe and decoder types, which the header
// only forward-declares.
MpegSystemStreamSource::~MpegSystemStreamSource() = default;

bool MpegSystemStreamSource::Prepare() {
  probe = std::make_unique<MpegStreamProbe>(&stream);
  SystemStreamReader* const reader = probe->Probe() ? probe->CreateReader(0) : nullptr;
  // Leaves decoder null, so the queries keep their zero answers.
  if (reader == nullptr) return false;
  decoder = std::make_unique<MpegVideoDecoder>(reader, sink, BitBufferBytes);
  return decoder->DecodeStep();
}

void MpegSystemStreamSource::GetVideoSize(uint32_t& width, uint32_t& height) const {
  width = decoder ? decoder->HorizontalSize() : 0;
  height = decoder ? decoder->VerticalSize() : 0;
}

void MpegSystemStreamSource::GetFrameRate(uint32_t& numerator, uint32_t& denominator) const {
  const uint32_t rate_x1000 = decoder ? decoder->FrameRateX1000() : 0;
  // 23.976, 29.97 and 59.94 stand for 24000/1001, 30000/1001 and 60000/1001.
  if (rate_x1000 == 23976 || rate_x1000 == 29970 || rate_x1000 == 59940) {
    // Rounds up to a whole thousand: 23976 + 999 = 24975, divided to 24, gives 24000.
    numerator = (rate_x1000 + 999) / 1000 * 1000;
    denominator = 1001;
  } else {
    numerator = rate_x1000 / 1000;
    denominator = 1;
  }
}

bool MpegSystemStreamSource::DecodeStep() { return decoder ? decoder->DecodeStep() : false; }

std::unique_ptr<VideoSource> MakeMpegSystemStreamSource(ByteStream* stream, FrameSink* sink) {
  return std::make_unique<MpegSystemStreamSource>(stream, sink);
}

}  // namespace kelmira
