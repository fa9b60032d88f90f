// The single object through which the window plays a file: opens each file on a worker,
// hands it to the window when the open has ended, and hands each closed file to a worker
// that frees it, so the window thread never waits for a file read. Owns the reference clock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/clock.h"
#include "engine/playback_worker.h"
#include "engine/source_failure.h"
#include "engine/video_source.h"

namespace kelmira {

class OverlayRenderer;
class PresentationObserver;

// Used from the window thread only.
class PlaybackController {
 public:
  // Opens files with the kinds of source in `sources` (borrowed, outlives the controller),
  // tried in order.
  explicit PlaybackController(SourceKinds sources);
  // Schedules against `clock` (borrowed, outlives the controller) instead of the system
  // clock: for tests that control time.
  PlaybackController(SourceKinds sources, Clock* clock);
  // Closes, then waits without a time-out until every file is freed.
  ~PlaybackController();
  PlaybackController(const PlaybackController&) = delete;
  PlaybackController& operator=(const PlaybackController&) = delete;

  // Closes what plays or opens (Close), then starts opening `path` with `renderer` on a
  // worker. When that open has ended, and unless a later BeginOpen or Close superseded it,
  // `open_ended` (may be null) is called with `context` on the worker: it may only wake the
  // window thread, which then calls TakeOpenResult. When no opener thread can be made the
  // file is refused and `open_ended` is called at once, here. Returns at once.
  void BeginOpen(const std::string& path, OverlayRenderer* renderer,
                 OpenEndedCallback open_ended, void* context);
  enum class OpenResult {
    None,     // no open is waiting to be taken
    Pending,  // the newest open still runs
    Opened,   // the newest open accepted its file: the controller is open (once)
    Refused,  // the newest open refused its file: nothing is open (once)
  };
  OpenResult TakeOpenResult();
  // BeginOpen, then waits for that open's end and takes it. True when a source accepted
  // the file. For tools and tests; blocks on the new file's reads.
  bool Open(const std::string& path, OverlayRenderer* renderer);

  // The video size of the open file; false (outputs untouched) when nothing is open.
  bool GetVideoSize(int& width, int& height);
  // Takes the start time and starts the display thread, then the decode thread; true when
  // both run. False, doing nothing, unless an open was taken and nothing was closed since;
  // false after closing the file when a thread could not be created (Failure: NoThread),
  // so that the file counts as refused and nothing waits for a thread that never ran.
  bool Start();
  // Why the last taken open refused its file or Start failed; while playing, once
  // WaitUntilPlayed has returned true, why the decoding ended before the data did (a read
  // error, no memory, a source's text); Kind::None otherwise.
  SourceFailure Failure() const;
  // Takes the open file off the screen at once (its display thread stopped, nothing of it
  // drawn any more) and hands it to a worker that stops its decode thread and frees it; an
  // open in flight frees what it made when it ends. Any time, any number of times. Blocks
  // for at most one render, never for a file read.
  void Close();
  // Blocks until every file closed so far is freed, or `timeout_ms` elapses (negative: no
  // time-out). True when none is left. Frees the workers that have ended.
  bool WaitUntilClosed(int32_t timeout_ms);

  // For tools and tests; window thread.
  // True from a taken successful open until Close.
  bool IsOpen() const { return is_open; }
  // True from Start after a successful open until Close.
  bool IsPlaying() const { return is_playing; }
  const std::string& Path() const { return path; }
  // The open file's frame rate in frames per 1000 seconds; false when unknown.
  bool GetFrameRate(uint32_t& frames_per_1000_seconds);
  // Told of every shown frame of every later open (may be null); borrowed while playing.
  void SetPresentationObserver(PresentationObserver* observer);
  // Blocks until the source has ended and every frame it delivered has been shown, or
  // `timeout_ms` elapses (negative: no time-out; each of the two waits gets it). False
  // when not playing or on time-out.
  bool WaitUntilPlayed(int32_t timeout_ms);
  // The start time of the current playback in ticks of the clock in use.
  int64_t StartTime() const { return time_base.start_time; }

 private:
  void FreeClosed();  // deletes the workers whose files are freed; never waits

  const SourceKinds sources;
  TimeBase time_base;  // read by display threads: outlives every worker below
  std::string path;          // the open file's; empty while nothing is open
  std::string opening_path;  // the newest open's, until it is taken or closed
  // The newest open (in flight, waiting to be taken, or taken); null after Close.
  std::unique_ptr<PlaybackWorker> current;
  bool taken = false;  // TakeOpenResult has given out `current`'s result
  // Closed files still being freed, oldest first.
  std::vector<std::unique_ptr<PlaybackWorker>> closing;
  bool is_open = false;
  bool is_playing = false;
  SourceFailure failure;  // of the last taken open, or of Start
  PresentationObserver* observer = nullptr;
};

}  // namespace kelmira
