// Opens one file off the window thread, and later closes it there too, so that neither a
// stalled first read nor a decode thread stalled in a read ever blocks the window.
#pragma once

#include <string>

#include "engine/playback.h"
#include "engine/signal.h"
#include "engine/worker_thread.h"
#include "platform/lock.h"

namespace kelmira {

class OverlayRenderer;
class PresentationObserver;

// Called on the opener thread when an open that is still wanted has ended: it may only wake
// the window thread (post a message, add an idle callback), which then asks the controller.
using OpenEndedCallback = void (*)(void* context);

class PlaybackWorker : public WorkerThread {
 public:
  // Window thread. Everything borrowed outlives this object. No thread starts.
  PlaybackWorker(SourceKinds sources, TimeBase* time_base, std::string path,
                 OverlayRenderer* renderer, PresentationObserver* observer,
                 OpenEndedCallback open_ended, void* context);
  // Window thread. Waits for the thread, which must have been asked to close (BeginClose)
  // or never started; then the playback goes.
  ~PlaybackWorker() override;

  // Window thread. Starts the open on a thread of its own; false when no thread can be
  // made (the file is then refused: IsOpenEnded and IsClosed are true, IsOpened false).
  bool BeginOpen();
  // Any thread. Whether the open has ended, and whether it accepted the file.
  bool IsOpenEnded();
  bool IsOpened();
  // Window thread. Blocks until the open has ended or `timeout_ms` elapses (negative: no
  // time-out); returns IsOpenEnded.
  bool WaitUntilOpenEnded(int32_t timeout_ms);
  // Window thread, once the open has ended and accepted the file: the playback to start.
  Playback& Opened() { return playback; }
  // Any thread, once the open has ended without accepting the file: why (NoThread when no
  // opener thread could be made).
  const SourceFailure& OpenFailure() const { return open_failure; }

  // Window thread. Closes the file without waiting for it: an open in flight closes what it
  // made when it ends (its callback is not called); an opened file is disconnected from the
  // screen now and closed on a thread of its own, which may wait for a stalled read. Only
  // where no thread can be made is the close done here, blocking. Once only.
  void BeginClose();
  // Any thread. True once everything of the file is freed.
  bool IsClosed();
  // Any thread. Blocks until IsClosed or `timeout_ms` elapses (negative: none); returns
  // IsClosed.
  bool WaitUntilClosed(int32_t timeout_ms);

 protected:
  // The opener's or the closer's body.
  void Run() override;

 private:
  void RunOpen();

  Playback playback;
  const std::string path;
  OverlayRenderer* const renderer;
  PresentationObserver* const observer;
  const OpenEndedCallback open_ended;
  void* const context;

  // Who has the playback: nobody yet, the opener, the window thread (opened), the closer,
  // or nobody any more.
  enum class State { Idle, Opening, Opened, Closing, Closed };
  RecursiveLock state_lock;  // guards `state` and `close_requested`; no lock is taken inside
  State state = State::Idle;
  bool close_requested = false;  // BeginClose was called
  Signal open_ended_signal;  // set once the open has ended; `accepted` is final then
  bool accepted = false;     // written by the opener before open_ended_signal is set
  SourceFailure open_failure;  // likewise
  Signal closed_signal;      // set once everything of the file is freed
};

}  // namespace kelmira
