#include "tools/source_choice.h"

#include <utility>

#include "input/mpeg_stream_probe.h"
#include "input/system_stream_reader.h"
#include "mpeg1/mpeg_video_decoder.h"
#include "theora/theora_source.h"
#include "tools/y4m_writer.h"

namespace kelmira {

namespace {

// The bit buffer size the player's decode thread gives the decoder.
constexpr uint32_t DecoderBufferBytes = 80000;

class MpegSource final : public DecodeSource {
 public:
  explicit MpegSource(std::unique_ptr<ByteStream> stream) : stream(std::move(stream)) {}
  ~MpegSource() override {
    // The decoder reads through the probe's reader, which reads the stream.
    decoder.reset();
    probe.reset();
  }

  bool Prepare(FrameSink* sink) {
    probe = std::make_unique<MpegStreamProbe>(stream.get());
    if (!probe->Probe()) return false;
    SystemStreamReader* const reader = probe->CreateReader(0);
    if (reader == nullptr) return false;
    try {
      decoder = std::make_unique<MpegVideoDecoder>(reader, sink, DecoderBufferBytes);
      return decoder->DecodeStep();
    } catch (const char*) {
      return false;
    }
  }

  // Gives the stream back after a refusal, so that another source can try it.
  std::unique_ptr<ByteStream> TakeStream() {
    decoder.reset();
    probe.reset();
    return std::move(stream);
  }

  bool Step() override { return decoder->DecodeStep(); }
  uint32_t VideoWidth() const override { return decoder->horizontal_size; }
  uint32_t VideoHeight() const override { return decoder->vertical_size; }
  void FrameRate(uint32_t& numerator, uint32_t& denominator) const override {
    FrameRateFraction(decoder->frame_rate_x1000, numerator, denominator);
  }

 private:
  std::unique_ptr<ByteStream> stream;
  std::unique_ptr<MpegStreamProbe> probe;
  std::unique_ptr<MpegVideoDecoder> decoder;
};

class TheoraFileSource final : public DecodeSource {
 public:
  explicit TheoraFileSource(std::unique_ptr<ByteStream> stream) : stream(std::move(stream)) {}
  ~TheoraFileSource() override { source.reset(); }  // the source reads the stream

  bool Prepare(FrameSink* sink) {
    source = std::make_unique<TheoraSource>(stream.get(), sink);
    try {
      return source->Open();
    } catch (const char*) {
      return false;
    }
  }

  bool Step() override { return source->DecodeFrame(); }
  uint32_t VideoWidth() const override { return Size().first; }
  uint32_t VideoHeight() const override { return Size().second; }
  void FrameRate(uint32_t& numerator, uint32_t& denominator) const override {
    source->GetFrameRate(numerator, denominator);
  }

 private:
  std::pair<uint32_t, uint32_t> Size() const {
    uint32_t width = 0;
    uint32_t height = 0;
    source->GetVideoSize(width, height);
    return {width, height};
  }

  std::unique_ptr<ByteStream> stream;
  std::unique_ptr<TheoraSource> source;
};

}  // namespace

std::unique_ptr<DecodeSource> ChooseSource(std::unique_ptr<ByteStream> stream, FrameSink* sink) {
  if (stream == nullptr) return nullptr;
  auto mpeg = std::make_unique<MpegSource>(std::move(stream));
  if (mpeg->Prepare(sink)) return mpeg;
  auto theora = std::make_unique<TheoraFileSource>(mpeg->TakeStream());
  if (theora->Prepare(sink)) return theora;
  return nullptr;
}

}  // namespace kelmira
