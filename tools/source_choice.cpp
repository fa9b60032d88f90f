#include "tools/source_choice.h"

#include "input/mpeg_stream_probe.h"
#include "input/system_stream_reader.h"
#include "mpeg1/mpeg_video_decoder.h"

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
  uint32_t FrameRateX1000() const override { return decoder->frame_rate_x1000; }

 private:
  std::unique_ptr<ByteStream> stream;
  std::unique_ptr<MpegStreamProbe> probe;
  std::unique_ptr<MpegVideoDecoder> decoder;
};

}  // namespace

std::unique_ptr<DecodeSource> ChooseSource(std::unique_ptr<ByteStream> stream, FrameSink* sink) {
  if (stream == nullptr) return nullptr;
  auto mpeg = std::make_unique<MpegSource>(std::move(stream));
  if (mpeg->Prepare(sink)) return mpeg;
  stream = mpeg->TakeStream();
  return nullptr;
}

}  // namespace kelmira
