// The single object through which the window plays a file: owns the file's stream, the
// presenter with its pool and the decode thread, and the reference clock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/clock.h"
#include "engine/video_source.h"

namespace kelmira {

class ByteStream;
class DecodeThread;
class OverlayRenderer;
class PresentationObserver;
class Presenter;

// Used from the window thread only.
class PlaybackController {
 public:
  // Opens files with the kinds of source in `sources` (borrowed, outlives the controller),
  // tried in order.
  explicit PlaybackController(SourceKinds sources);
  // Schedules against `clock` (borrowed, outlives the controller) instead of the system
  // clock: for tests that control time.
  PlaybackController(SourceKinds sources, Clock* clock);
  ~PlaybackController();  // Close
  PlaybackController(const PlaybackController&) = delete;
  PlaybackController& operator=(const PlaybackController&) = delete;

  // Closes what plays, then opens `path` and prepares a source for it (the kinds tried in
  // order). Returns true when a source accepted the file. Blocks while the previous
  // file's threads end and the new file's headers are read.
  bool Open(const std::string& path, OverlayRenderer* renderer);
  // The video size of the open file; false (outputs untouched) when nothing is open.
  bool GetVideoSize(int& width, int& height);
  // Takes the start time and starts the display thread, then the decode thread. Nothing
  // unless the last Open succeeded.
  void Start();
  // Stops both threads and frees everything of the open file. Any time, any number of
  // times. Blocks until both threads have ended, which takes milliseconds whatever the
  // timestamps of the pictures still queued.
  void Close();

  // For tools and tests; window thread.
  // True from a successful Open until Close.
  bool IsOpen() const { return is_open; }
  // True from Start after a successful Open until Close.
  bool IsPlaying() const { return is_playing; }
  const std::string& Path() const { return path; }
  // The open file's frame rate in frames per 1000 seconds; false when unknown.
  bool GetFrameRate(uint32_t& frames_per_1000_seconds);
  // Told of every shown frame of every later Start (may be null); borrowed while playing.
  void SetPresentationObserver(PresentationObserver* observer);
  // Blocks until the source has ended and every frame it delivered has been shown, or
  // `timeout_ms` elapses (negative: no time-out; each of the two waits gets it). False
  // when not playing or on time-out.
  bool WaitUntilPlayed(int32_t timeout_ms);
  // The start time of the current playback in ticks of the clock in use.
  int64_t StartTime() const { return time_base.start_time; }

 private:
  const SourceKinds sources;
  std::string path;
  std::unique_ptr<Presenter> presenter;
  std::unique_ptr<DecodeThread> decode_thread;
  std::unique_ptr<ByteStream> stream;
  TimeBase time_base;
  bool is_open = false;
  bool is_playing = false;
  PresentationObserver* observer = nullptr;
};

}  // namespace kelmira
