// What a source sees of the presenter.
#pragma once

namespace kelmira {

class FramePool;
class VideoFrame;

class FrameSink {
 public:
  virtual ~FrameSink() = default;
  // The pool frames come from. Window thread (while preparing) and decode thread.
  virtual FramePool* GetFramePool() = 0;
  // Decode thread. Queues a filled frame for display; the sink returns it to the pool once
  // shown. May throw the renderer's message text when the overlay must be resized and
  // cannot be. Blocks at most for one render of the display thread.
  virtual void Submit(VideoFrame* frame) = 0;
};

}  // namespace kelmira
