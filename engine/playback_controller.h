// The single object through which the window plays a file: owns the file's stream, the
// presenter with its pool and the decode thread, and the reference clock.
#pragma once

#include <string>

namespace kelmira {

class OverlayRenderer;

// Used from the window thread only.
class PlaybackController {
 public:
  PlaybackController();
  ~PlaybackController();  // Close
  PlaybackController(const PlaybackController&) = delete;
  PlaybackController& operator=(const PlaybackController&) = delete;

  // Closes what plays, then opens `path` and prepares a source for it (MPEG-1 first, then
  // Ogg Theora). Returns true when a source accepted the file. Blocks while the previous
  // file's threads end and the new file's headers are read.
  bool Open(const std::string& path, OverlayRenderer* renderer);
  // The video size of the open file; false (outputs untouched) when nothing is open.
  bool GetVideoSize(int& width, int& height);
  // Takes the start time and starts the display thread, then the decode thread. Nothing
  // unless the last Open succeeded.
  void Start();
  // Stops both threads and frees everything of the open file. Any time, any number of
  // times. Blocks until both threads have ended.
  void Close();
};

}  // namespace kelmira
