#include "engine/playback_controller.h"

#include "engine/decode_thread.h"
#include "engine/presenter.h"
#include "input/file_byte_stream.h"

namespace kelmira {

PlaybackController::PlaybackController(SourceKinds sources) : sources(sources) {}

PlaybackController::PlaybackController(SourceKinds sources, Clock* clock) : sources(sources) {
  time_base.clock = clock;
}

PlaybackController::~PlaybackController() { Close(); }

bool PlaybackController::Open(const std::string& new_path, OverlayRenderer* renderer) {
  Close();
  stream = OpenFileStream(new_path, OpenMode::ForReading);
  if (!stream) return false;
  presenter = std::make_unique<Presenter>(renderer, &time_base);
  presenter->SetObserver(observer);
  decode_thread = std::make_unique<DecodeThread>(stream.get(), presenter.get(), sources);
  if (!decode_thread->Prepare()) {
    Close();
    return false;
  }
  path = new_path;
  is_open = true;
  return true;
}

bool PlaybackController::GetVideoSize(int& width, int& height) {
  if (!is_open) return false;
  return decode_thread->GetVideoSize(width, height);
}

bool PlaybackController::GetFrameRate(uint32_t& frames_per_1000_seconds) {
  if (!is_open) return false;
  return decode_thread->GetFrameRate(frames_per_1000_seconds);
}

void PlaybackController::Start() {
  if (!is_open) return;
  time_base.start_time = time_base.clock->Now();
  presenter->Start();
  decode_thread->StartDecoding();
  is_playing = true;
}

void PlaybackController::Close() {
  // The decode thread goes first, while the display thread still runs; the source goes
  // before the presenter because it gives the frames it holds back to the pool;
  // the stream goes last because the sources read it until they are deleted.
  if (decode_thread) decode_thread->ReleaseSources();
  if (presenter) presenter->Stop();
  presenter.reset();
  decode_thread.reset();
  stream.reset();
  path.clear();
  is_open = false;
  is_playing = false;
}

void PlaybackController::SetPresentationObserver(PresentationObserver* new_observer) {
  observer = new_observer;
  // A presenter whose thread runs keeps the observer it started with.
  if (presenter && !is_playing) presenter->SetObserver(new_observer);
}

bool PlaybackController::WaitUntilPlayed(int32_t timeout_ms) {
  if (!is_playing) return false;
  return decode_thread->WaitUntilFinished(timeout_ms) && presenter->WaitUntilDrained(timeout_ms);
}

}  // namespace kelmira
