#include "engine/video_source.h"

#include "engine/frame_pool.h"
#include "engine/frame_sink.h"
#include "engine/source_failure.h"
#include "input/byte_stream.h"

namespace kelmira {

namespace {

// A thrown message text while reading the headers, or a header that asks for more memory
// than there is, is that kind's refusal; `failure` then says which.
std::unique_ptr<VideoSource> TryKind(const SourceKind& kind, ByteStream* stream, FrameSink* sink,
                                     SourceFailure& failure) {
  try {
    std::unique_ptr<VideoSource> source = kind.make(stream, sink);
    if (source && source->Prepare()) return source;
  } catch (...) {
    failure = FailureOfCurrentException();
  }
  return nullptr;
}

}  // namespace

std::unique_ptr<VideoSource> OpenSource(SourceKinds kinds, ByteStream* stream, FrameSink* sink,
                                        SourceFailure* failure) {
  SourceFailure first;  // the first kind's text or lack of memory
  for (const SourceKind& kind : kinds) {
    SourceFailure attempt;
    std::unique_ptr<VideoSource> source = TryKind(kind, stream, sink, attempt);
    if (source) return source;
    // The refused source is gone and has given back its frames; whatever it configured
    // and allocated in the pool goes too, so that the next kind starts from the defaults.
    if (sink) sink->GetFramePool()->Reset();
    // A kind that met a read error saw only part of the file, and every later kind would
    // meet the same error: the read error is the answer.
    ReadFailure read_failure;
    if (stream && stream->ReadFailed(read_failure)) {
      if (failure) {
        *failure = SourceFailure{};
        failure->kind = SourceFailure::Kind::ReadError;
        failure->offset = read_failure.offset;
        failure->text = std::move(read_failure.reason);
      }
      return nullptr;
    }
    if (!first.Failed()) first = std::move(attempt);
  }
  if (failure) {
    *failure = std::move(first);
    if (!failure->Failed()) failure->kind = SourceFailure::Kind::NotRecognised;
  }
  return nullptr;
}

}  // namespace kelmira
