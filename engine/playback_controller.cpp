#include "engine/playback_controller.h"

#include <algorithm>
#include <new>

#include "platform/timer.h"

namespace kelmira {

PlaybackController::PlaybackController(SourceKinds sources) : sources(sources) {}

PlaybackController::PlaybackController(SourceKinds sources, Clock* clock) : sources(sources) {
  time_base.clock = clock;
}

PlaybackController::~PlaybackController() {
  Close();
  WaitUntilClosed(-1);
  closing.clear();
}

void PlaybackController::BeginOpen(const std::string& new_path, OverlayRenderer* renderer,
                                   OpenEndedCallback open_ended, void* context) {
  Close();
  failure = SourceFailure{};
  opening_path = new_path;
  current = std::make_unique<PlaybackWorker>(sources, &time_base, new_path, renderer, observer,
                                             open_ended, context);
  taken = false;
  // Without a thread the file counts as refused; TakeOpenResult says so, and the window
  // is woken for it as after any open.
  if (!current->BeginOpen() && open_ended) open_ended(context);
}

PlaybackController::OpenResult PlaybackController::TakeOpenResult() {
  FreeClosed();
  if (!current || taken) return OpenResult::None;
  if (!current->IsOpenEnded()) return OpenResult::Pending;
  taken = true;
  failure = SourceFailure{};
  if (current->IsOpened()) {
    is_open = true;
    path = opening_path;
    return OpenResult::Opened;
  }
  failure = current->OpenFailure();
  Close();
  return OpenResult::Refused;
}

bool PlaybackController::Open(const std::string& new_path, OverlayRenderer* renderer) {
  BeginOpen(new_path, renderer, nullptr, nullptr);
  current->WaitUntilOpenEnded(-1);
  return TakeOpenResult() == OpenResult::Opened;
}

bool PlaybackController::GetVideoSize(int& width, int& height) {
  if (!is_open) return false;
  return current->Opened().GetVideoSize(width, height);
}

bool PlaybackController::GetFrameRate(uint32_t& frames_per_1000_seconds) {
  if (!is_open) return false;
  return current->Opened().GetFrameRate(frames_per_1000_seconds);
}

bool PlaybackController::Start() {
  if (!is_open || is_playing) return false;
  if (!current->Opened().Start()) {
    failure = current->Opened().Failure();
    Close();  // the playback is closed already; this lets its worker go
    return false;
  }
  is_playing = true;
  return true;
}

SourceFailure PlaybackController::Failure() const {
  if (failure.Failed() || !is_playing) return failure;
  return current->Opened().Failure();
}

void PlaybackController::Close() {
  if (current) {
    current->BeginClose();
    try {
      closing.push_back(std::move(current));
    } catch (const std::bad_alloc&) {
      // No room to keep it for later (push_back leaves it in `current`): it is freed here,
      // waiting for its threads.
      current->WaitUntilClosed(-1);
      current.reset();
    }
  }
  taken = false;
  path.clear();
  opening_path.clear();
  is_open = false;
  is_playing = false;
  FreeClosed();
}

bool PlaybackController::WaitUntilClosed(int32_t timeout_ms) {
  const uint64_t start = TimerMilliseconds();
  for (const auto& worker : closing) {
    int32_t left = -1;
    if (timeout_ms >= 0) {
      const uint64_t waited = TimerMilliseconds() - start;
      left = waited >= uint64_t(timeout_ms) ? 0 : int32_t(uint64_t(timeout_ms) - waited);
    }
    worker->WaitUntilClosed(left);
  }
  FreeClosed();
  return closing.empty();
}

void PlaybackController::FreeClosed() {
  // A freed file's worker thread has ended or is returning, so deleting it waits at most
  // for that return.
  closing.erase(std::remove_if(closing.begin(), closing.end(),
                               [](const auto& worker) { return worker->IsClosed(); }),
                closing.end());
}

void PlaybackController::SetPresentationObserver(PresentationObserver* new_observer) {
  // Opens begun from now on pass it to their presenters; a presenter that exists keeps
  // the observer it was made with.
  observer = new_observer;
}

bool PlaybackController::WaitUntilPlayed(int32_t timeout_ms) {
  if (!is_playing) return false;
  return current->Opened().WaitUntilPlayed(timeout_ms);
}

}  // namespace kelmira
