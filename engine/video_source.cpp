#include "engine/video_source.h"

#include <exception>

#include "engine/frame_pool.h"
#include "engine/frame_sink.h"

namespace kelmira {

namespace {

// A thrown message text while reading the headers, or a hostile header that asks for more
// memory than there is, is that kind's refusal.
std::unique_ptr<VideoSource> TryKind(const SourceKind& kind, ByteStream* stream,
                                     FrameSink* sink) {
  try {
    std::unique_ptr<VideoSource> source = kind.make(stream, sink);
    if (source && source->Prepare()) return source;
  } catch (const char*) {
  } catch (const std::exception&) {
  }
  return nullptr;
}

}  // namespace

std::unique_ptr<VideoSource> OpenSource(SourceKinds kinds, ByteStream* stream, FrameSink* sink) {
  for (const SourceKind& kind : kinds) {
    std::unique_ptr<VideoSource> source = TryKind(kind, stream, sink);
    if (source) return source;
    // The refused source is gone and has given back its frames; whatever it configured
    // and allocated in the pool goes too, so that the next kind starts from the defaults.
    if (sink) sink->GetFramePool()->Reset();
  }
  return nullptr;
}

}  // namespace kelmira
