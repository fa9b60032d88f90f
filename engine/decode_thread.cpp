#include "engine/decode_thread.h"

#include <exception>

#include "engine/frame_pool.h"
#include "engine/frame_sink.h"
#include "input/mpeg_stream_probe.h"
#include "mpeg1/mpeg_video_decoder.h"
#include "theora/theora_source.h"

namespace kelmira {

namespace {
constexpr uint32_t MpegBitBufferBytes = 80000;
}  // namespace

DecodeThread::DecodeThread(ByteStream* stream, FrameSink* sink) : sink(sink), stream(stream) {}

DecodeThread::~DecodeThread() { ReleaseSources(); }

bool DecodeThread::Prepare() {
  if (prepared) return true;
  if (!PrepareMpeg() && !PrepareTheora()) return false;
  prepared = true;
  return true;
}

bool DecodeThread::PrepareMpeg() {
  bool accepted = false;
  try {
    mpeg_probe = std::make_unique<MpegStreamProbe>(stream);
    SystemStreamReader* const reader = mpeg_probe->Probe() ? mpeg_probe->CreateReader(0) : nullptr;
    if (reader) {
      mpeg_decoder = std::make_unique<MpegVideoDecoder>(reader, sink, MpegBitBufferBytes);
      accepted = mpeg_decoder->DecodeStep();
    }
  } catch (const char*) {
    // A decoder text while reading the headers is this path's refusal.
  } catch (const std::exception&) {
    // So is running out of memory for the pictures of a hostile header.
  }
  if (!accepted) {
    // The decoder reads through the probe's reader, so it goes first.
    mpeg_decoder.reset();
    mpeg_probe.reset();
  }
  return accepted;
}

bool DecodeThread::PrepareTheora() {
  bool accepted = false;
  try {
    theora_source = std::make_unique<TheoraSource>(stream, sink);
    accepted = theora_source->Open();
  } catch (const char*) {
    // Broken headers or a file that ends among them.
  } catch (const std::exception&) {
  }
  if (!accepted) theora_source.reset();
  return accepted;
}

bool DecodeThread::GetVideoSize(int& width, int& height) {
  if (!prepared) return false;
  if (mpeg_decoder) {
    width = int(mpeg_decoder->horizontal_size);
    height = int(mpeg_decoder->vertical_size);
  } else {
    uint32_t visible_width = 0;
    uint32_t visible_height = 0;
    theora_source->GetVideoSize(visible_width, visible_height);
    width = int(visible_width);
    height = int(visible_height);
  }
  return true;
}

bool DecodeThread::GetFrameRate(uint32_t& numerator, uint32_t& denominator) {
  if (!prepared) return false;
  if (mpeg_decoder) {
    numerator = mpeg_decoder->frame_rate_x1000;
    denominator = 1000;
  } else {
    theora_source->GetFrameRate(numerator, denominator);
  }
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
  mpeg_decoder.reset();
  mpeg_probe.reset();
  theora_source.reset();
  prepared = false;
}

bool DecodeThread::IsFinished() { return finished_signal.IsSet(); }

bool DecodeThread::WaitUntilFinished(int32_t timeout_ms) {
  if (!IsFinished()) finished_signal.Wait(timeout_ms);
  return IsFinished();
}

bool DecodeThread::Step() {
  if (mpeg_decoder && mpeg_probe) return mpeg_decoder->DecodeStep();
  if (theora_source) return theora_source->DecodeFrame();
  return false;
}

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
