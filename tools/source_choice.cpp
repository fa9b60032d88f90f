#include "tools/source_choice.h"

#include <utility>

#include "engine/decode_thread.h"
#include "tools/y4m_writer.h"

namespace kelmira {

namespace {

// The player's own source choice and stepping, driven on the calling thread instead of a
// decode thread, so that the tool sees the sources' texts.
class PreparedSource final : public DecodeSource {
 public:
  PreparedSource(std::unique_ptr<ByteStream> stream, FrameSink* sink)
      : stream(std::move(stream)), decoder(this->stream.get(), sink) {}

  bool Prepare() {
    int width = 0;
    int height = 0;
    if (!decoder.Prepare() || !decoder.GetVideoSize(width, height)) return false;
    video_width = static_cast<uint32_t>(width);
    video_height = static_cast<uint32_t>(height);
    uint32_t numerator = 0;
    uint32_t denominator = 0;
    if (decoder.GetFrameRate(numerator, denominator)) {
      if (denominator == 1000) {
        // MPEG-1 rates come as frames per 1000 seconds.
        FrameRateFraction(numerator, frame_rate_numerator, frame_rate_denominator);
      } else {
        frame_rate_numerator = numerator;
        frame_rate_denominator = denominator;
      }
    }
    return true;
  }

  bool Step() override { return decoder.Step(); }
  uint32_t VideoWidth() const override { return video_width; }
  uint32_t VideoHeight() const override { return video_height; }
  void FrameRate(uint32_t& numerator, uint32_t& denominator) const override {
    numerator = frame_rate_numerator;
    denominator = frame_rate_denominator;
  }

 private:
  std::unique_ptr<ByteStream> stream;  // read by the sources, so it outlives `decoder`
  DecodeThread decoder;
  uint32_t video_width = 0;
  uint32_t video_height = 0;
  uint32_t frame_rate_numerator = 0;
  uint32_t frame_rate_denominator = 0;
};

}  // namespace

std::unique_ptr<DecodeSource> ChooseSource(std::unique_ptr<ByteStream> stream, FrameSink* sink) {
  if (stream == nullptr) return nullptr;
  auto source = std::make_unique<PreparedSource>(std::move(stream), sink);
  if (!source->Prepare()) return nullptr;
  return source;
}

}  // namespace kelmira
