#include "engine/playback_worker.h"

#include <new>

#include "platform/timer.h"

namespace kelmira {

PlaybackWorker::PlaybackWorker(SourceKinds sources, TimeBase* time_base, std::string path,
                               OverlayRenderer* renderer, PresentationObserver* observer,
                               OpenEndedCallback open_ended, void* context)
    : playback(sources, time_base),
      path(std::move(path)),
      renderer(renderer),
      observer(observer),
      open_ended(open_ended),
      context(context) {}

PlaybackWorker::~PlaybackWorker() {
  // The thread uses the playback until it ends; the members go only after it.
  WorkerThread::Stop();
}

bool PlaybackWorker::BeginOpen() {
  {
    LockGuard guard(state_lock);
    state = State::Opening;
  }
  if (WorkerThread::Start() == 0) return true;
  // Without a thread there is no open: the file is refused, with nothing made.
  {
    LockGuard guard(state_lock);
    state = State::Closed;
  }
  open_failure.kind = SourceFailure::Kind::NoThread;
  open_ended_signal.Set();
  closed_signal.Set();
  return false;
}

bool PlaybackWorker::IsOpenEnded() { return open_ended_signal.IsSet(); }

bool PlaybackWorker::IsOpened() {
  // `accepted` is written before the signal is set, under the signal's lock.
  return open_ended_signal.IsSet() && accepted;
}

bool PlaybackWorker::WaitUntilOpenEnded(int32_t timeout_ms) {
  const uint64_t start = TimerMilliseconds();
  while (!IsOpenEnded()) {
    int32_t left = -1;
    if (timeout_ms >= 0) {
      const uint64_t waited = TimerMilliseconds() - start;
      if (waited >= uint64_t(timeout_ms)) break;
      left = int32_t(uint64_t(timeout_ms) - waited);
    }
    open_ended_signal.Wait(left);
  }
  return IsOpenEnded();
}

void PlaybackWorker::BeginClose() {
  {
    LockGuard guard(state_lock);
    if (close_requested) return;
    close_requested = true;
    // A worker whose open never began (its caller ran out of memory first) has nothing to
    // free, and nobody else would say so.
    if (state == State::Idle) {
      state = State::Closed;
      closed_signal.Set();
      return;
    }
    // An opener sees the request when its open ends and closes there; a refused file has
    // nothing left.
    if (state != State::Opened) return;
    state = State::Closing;
  }
  playback.Disconnect();
  // The opener thread has ended (or is just returning); Start joins it first.
  if (WorkerThread::Start() == 0) return;
  playback.Close();  // no thread to be had: the only place left to wait is here
  closed_signal.Set();
}

bool PlaybackWorker::IsClosed() { return closed_signal.IsSet(); }

bool PlaybackWorker::WaitUntilClosed(int32_t timeout_ms) {
  const uint64_t start = TimerMilliseconds();
  while (!IsClosed()) {
    int32_t left = -1;
    if (timeout_ms >= 0) {
      const uint64_t waited = TimerMilliseconds() - start;
      if (waited >= uint64_t(timeout_ms)) break;
      left = int32_t(uint64_t(timeout_ms) - waited);
    }
    closed_signal.Wait(left);
  }
  return IsClosed();
}

void PlaybackWorker::Run() {
  started_signal.Set();
  bool opening = false;
  {
    LockGuard guard(state_lock);
    opening = state == State::Opening;
  }
  if (opening) {
    RunOpen();
    return;
  }
  playback.Close();
  {
    LockGuard guard(state_lock);
    state = State::Closed;
  }
  closed_signal.Set();
}

void PlaybackWorker::RunOpen() {
  const bool result = playback.Open(path, renderer, observer);
  bool superseded = false;
  {
    LockGuard guard(state_lock);
    superseded = close_requested;
    // A refused file has freed everything already; a superseded one is freed below. No
    // engine thread of it was ever started.
    state = superseded ? State::Closing : result ? State::Opened : State::Closed;
  }
  accepted = result;
  if (!result) {
    try {
      open_failure = playback.Failure();
    } catch (const std::bad_alloc&) {
      open_failure = SourceFailure{};  // its text could not be copied: no memory is why
      open_failure.kind = SourceFailure::Kind::OutOfMemory;
    }
  }
  open_ended_signal.Set();
  if (superseded) {
    playback.Close();
    LockGuard guard(state_lock);
    state = State::Closed;
  }
  if (superseded || !result) closed_signal.Set();
  if (!superseded && open_ended) open_ended(context);
}

}  // namespace kelmira
