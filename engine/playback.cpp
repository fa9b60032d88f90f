#include "engine/playback.h"

#include "engine/clock.h"
#include "engine/decode_thread.h"
#include "engine/frame_pool.h"
#include "engine/presenter.h"
#include "input/file_byte_stream.h"

namespace kelmira {

Playback::Playback(SourceKinds sources, TimeBase* time_base)
    : sources(sources), time_base(time_base) {}

Playback::~Playback() { Close(); }

bool Playback::Open(const std::string& path, OverlayRenderer* renderer,
                    PresentationObserver* observer) {
  failure = SourceFailure{};
  // The opener thread has nobody above it to catch: whatever runs out of memory here
  // refuses the file, with nothing left behind.
  try {
    return OpenAndPrepare(path, renderer, observer);
  } catch (...) {
    failure = FailureOfCurrentException();
    Close();
    return false;
  }
}

bool Playback::OpenAndPrepare(const std::string& path, OverlayRenderer* renderer,
                              PresentationObserver* observer) {
  std::string why;
  stream = OpenFileStream(path, OpenMode::ForReading, &why);
  if (!stream) {
    failure.kind = SourceFailure::Kind::CannotOpen;
    failure.text = std::move(why);
    return false;
  }
  presenter = std::make_unique<Presenter>(renderer, time_base);
  presenter->SetObserver(observer);
  decode_thread = std::make_unique<DecodeThread>(stream.get(), presenter.get(), sources);
  if (!decode_thread->Prepare()) {
    failure = decode_thread->Failure();
    Close();
    return false;
  }
  return true;
}

SourceFailure Playback::Failure() const {
  if (failure.Failed() || !decode_thread || !decode_thread->IsFinished()) return failure;
  return decode_thread->Failure();
}

bool Playback::GetVideoSize(int& width, int& height) {
  return decode_thread && decode_thread->GetVideoSize(width, height);
}

bool Playback::GetFrameRate(uint32_t& frames_per_1000_seconds) {
  return decode_thread && decode_thread->GetFrameRate(frames_per_1000_seconds);
}

bool Playback::Start() {
  if (!presenter || !decode_thread) return false;
  // Written before either thread exists; every display thread of an earlier file has been
  // stopped by its Disconnect, so nothing reads it meanwhile.
  time_base->start_time = time_base->clock->Now();
  if (presenter->Start() == 0 && decode_thread->StartDecoding()) return true;
  // A thread that never ran is waited for by nobody: the file is closed as refused. No
  // decode thread runs, so nothing here waits for a read.
  Close();
  failure = SourceFailure{};
  failure.kind = SourceFailure::Kind::NoThread;
  return false;
}

bool Playback::WaitUntilPlayed(int32_t timeout_ms) {
  if (!presenter || !decode_thread) return false;
  return decode_thread->WaitUntilFinished(timeout_ms) && presenter->WaitUntilDrained(timeout_ms);
}

void Playback::Disconnect() {
  if (!presenter || !decode_thread) return;
  // A step blocked on a full pool ends now; one blocked in a read ends when the read
  // returns, and whatever it submits then goes straight back to the pool.
  presenter->GetFramePool()->CancelWaits();
  decode_thread->RequestStop();
  presenter->Disconnect();
}

void Playback::Close() {
  // The decode thread and its source go first: the source gives the frames it holds back
  // to the pool, and it reads the stream until it is deleted, so the stream goes last.
  if (decode_thread) decode_thread->ReleaseSources();
  if (presenter) presenter->Stop();
  presenter.reset();
  decode_thread.reset();
  stream.reset();
}

}  // namespace kelmira
