#include "engine/decode_thread.h"

#include "engine/frame_pool.h"
#include "engine/frame_sink.h"
#include "input/byte_stream.h"

namespace kelmira {

DecodeThread::DecodeThread(ByteStream* stream, FrameSink* sink, SourceKinds sources)
    : sink(sink), stream(stream), sources(sources) {}

DecodeThread::~DecodeThread() { ReleaseSources(); }

bool DecodeThread::Prepare() {
  if (prepared) return true;
  failure = SourceFailure{};
  source = OpenSource(sources, stream, sink, &failure);
  prepared = source != nullptr;
  return prepared;
}

bool DecodeThread::GetVideoSize(int& width, int& height) {
  if (!prepared) return false;
  uint32_t video_width = 0;
  uint32_t video_height = 0;
  source->GetVideoSize(video_width, video_height);
  width = int(video_width);
  height = int(video_height);
  return true;
}

bool DecodeThread::GetFrameRate(uint32_t& numerator, uint32_t& denominator) {
  if (!prepared) return false;
  source->GetFrameRate(numerator, denominator);
  return numerator != 0 && denominator != 0;
}

bool DecodeThread::GetFrameRate(uint32_t& frames_per_1000_seconds) {
  uint32_t numerator = 0;
  uint32_t denominator = 0;
  if (!GetFrameRate(numerator, denominator)) return false;
  const uint64_t rate = uint64_t{numerator} * 1000 / denominator;
  if (rate == 0 || rate > UINT32_MAX) return false;
  frames_per_1000_seconds = static_cast<uint32_t>(rate);
  return true;
}

bool DecodeThread::StartDecoding() {
  if (!prepared) return false;
  // A previous thread is ended first, so that its finishing cannot mark the new one
  // finished; then the new thread starts with the signal clear.
  WorkerThread::Stop();
  finished_signal.Reset();
  failure = SourceFailure{};
  if (WorkerThread::Start() == 0) return true;
  failure.kind = SourceFailure::Kind::NoThread;
  return false;
}

void DecodeThread::ReleaseSources() {
  // Wakes a step blocked in Acquire now rather than at the next picture's due time, which
  // a damaged file may put hours ahead.
  // Only a prepared source can have a thread; afterwards the sink may be gone (the
  // controller deletes the presenter before this object).
  if (prepared && sink) sink->GetFramePool()->CancelWaits();
  WorkerThread::Stop();
  source.reset();
  prepared = false;
}

bool DecodeThread::IsFinished() { return finished_signal.IsSet(); }

bool DecodeThread::WaitUntilFinished(int32_t timeout_ms) {
  if (!IsFinished()) finished_signal.Wait(timeout_ms);
  return IsFinished();
}

bool DecodeThread::Step() {
  if (!source) return false;
  try {
    if (source->DecodeStep()) return true;
  } catch (...) {
    // A source's or the renderer's text, or no memory, ends decoding as the end of the
    // stream would, and is noted.
    failure = FailureOfCurrentException();
  }
  // A read error ends the data early; the sources take it for the end, or throw a text
  // about the cut, and the read error is the cause either way.
  ReadFailure read_failure;
  if (stream && stream->ReadFailed(read_failure)) {
    failure = SourceFailure{};
    failure.kind = SourceFailure::Kind::ReadError;
    failure.offset = read_failure.offset;
    failure.text = std::move(read_failure.reason);
  }
  return false;
}

void DecodeThread::Run() {
  started_signal.Set();
  // A stop request is seen before the first step and after every step.
  while (KeepRunning() && Step()) {
  }
  finished_signal.Set();
}

}  // namespace kelmira
