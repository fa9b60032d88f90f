// One file's objects: its stream, the presenter with its pool, and the decode thread with
// the chosen source. Opened on an opener thread, started and taken off the screen by the
// window thread, closed wherever a blocked read can be waited for.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/source_failure.h"
#include "engine/video_source.h"

namespace kelmira {

class ByteStream;
class DecodeThread;
class OverlayRenderer;
class PresentationObserver;
class Presenter;
class TimeBase;

class Playback {
 public:
  // `sources` and `time_base` are borrowed and outlive this object. Nothing is open.
  Playback(SourceKinds sources, TimeBase* time_base);
  ~Playback();  // Close
  Playback(const Playback&) = delete;
  Playback& operator=(const Playback&) = delete;

  // Opener thread. Opens `path`, makes the presenter (for `renderer` and `observer`, both
  // borrowed and possibly null) and the decode thread, and prepares a source: true when one
  // accepted the file. A refused file leaves nothing behind, and Failure says why. Blocks
  // on file reads.
  bool Open(const std::string& path, OverlayRenderer* renderer, PresentationObserver* observer);

  // Window thread, after a successful Open: the source's picture size and frame rate;
  // false (outputs untouched) when unknown.
  bool GetVideoSize(int& width, int& height);
  bool GetFrameRate(uint32_t& frames_per_1000_seconds);
  // Window thread, after a successful Open, once. Takes the start time, starts the display
  // thread and then the decode thread; returns true once both exist (neither is waited
  // for: the window thread goes back to its loop at once). False when either
  // thread could not be created: then the file is closed here (no thread of it runs, so
  // nothing blocks) and Failure says NoThread.
  bool Start();
  // Why Open refused the file or Start failed; once WaitUntilPlayed has returned true, why
  // the decoding ended before the data did (a read error, no memory, a source's text);
  // Kind::None otherwise. The thread that ran Open, or the window thread after it.
  SourceFailure Failure() const;
  // Any thread while playing. See PlaybackController::WaitUntilPlayed.
  bool WaitUntilPlayed(int32_t timeout_ms);

  // Window thread. Takes the file off the screen without waiting for its decode thread:
  // wakes a decode step blocked in the pool, asks the decode thread to stop, and stops and
  // disconnects the presenter. Blocks for at most one render; never on a file read.
  void Disconnect();
  // The close order: the decode thread is stopped and its source deleted, then the
  // presenter with its pool, the decode thread and the stream. Any number of times. May
  // block while the decode thread finishes a file read.
  void Close();

 private:
  bool OpenAndPrepare(const std::string& path, OverlayRenderer* renderer,
                      PresentationObserver* observer);

  const SourceKinds sources;
  TimeBase* const time_base;
  std::unique_ptr<Presenter> presenter;
  std::unique_ptr<DecodeThread> decode_thread;
  std::unique_ptr<ByteStream> stream;
  SourceFailure failure;  // of Open or Start
};

}  // namespace kelmira
