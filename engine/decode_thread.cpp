#include "engine/decode_thread.h"

#include <exception>

#include "engine/frame_pool.h"
#include "engine/frame_sink.h"

namespace kelmira {

DecodeThread::DecodeThread(ByteStream* stream, FrameSink* sink, SourceKinds sources)
    : sink(sink), stream(stream), sources(sources) {}

DecodeThread::~DecodeThread() { ReleaseSources(); }

bool DecodeThread::Prepare() {
  if (prepared) return true;
  source = OpenSource(sources, stream, sink);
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

void DecodeThread::StartDecoding() {
  if (!prepared) return;
  // A previous thread is ended first, so that its finishing cannot mark the new one
  // finished; then the new thread starts with the signal clear.
  WorkerThread::Stop();
  finished_signal.Reset();
  WorkerThread::Start();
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

bool DecodeThread::Step() { return source ? source->DecodeStep() : false; }

void DecodeThread::Run() {
  started_signal.Set();
  try {
    // A stop request is seen before the first step and after every step.
    while (KeepRunning() && Step()) {
    }
  } catch (const char*) {
    // A source's or the renderer's text ends decoding as the end of the stream would.
  } catch (const std::exception&) {
  }
  finished_signal.Set();
}

}  // namespace kelmira
