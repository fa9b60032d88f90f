// The consumer end of playback: keeps the submitted frames in order and runs the display
// thread, which puts each frame on the overlay once the stream time reaches its timestamp
// and then returns it to the pool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

#include "engine/clock.h"
#include "engine/frame_pool.h"
#include "engine/frame_sink.h"
#include "engine/signal.h"
#include "engine/worker_thread.h"
#include "platform/lock.h"

namespace kelmira {

class OverlayRenderer;

// Told of every frame the display thread has put on the overlay (whether or not the
// renderer managed to): its timestamp and the stream time read right after the render.
// Display thread, with the presenter's queue lock held: must return quickly and call
// nothing of the engine.
class PresentationObserver {
 public:
  virtual ~PresentationObserver() = default;
  virtual void FrameShown(int64_t timestamp, int64_t stream_time) = 0;
};

class Presenter : public FrameSink, public WorkerThread {
 public:
  // The thread that opens the file. `renderer` (may be null: nothing is shown) and
  // `time_base` are borrowed and outlive the presenter. No thread starts; the pool has its
  // defaults.
  Presenter(OverlayRenderer* renderer, TimeBase* time_base);
  // The thread that closes the file. Stops the display thread, returns queued frames,
  // destroys the pool.
  ~Presenter() override;

  // Sources, while preparing (opener thread) and decoding (decode thread). Never blocks.
  FramePool* GetFramePool() override;
  // Decode thread. Queues the frame and wakes the display thread; resizes the overlay
  // first when the frame's size differs from the last one. Throws the renderer's text when
  // that resize fails (the frame stays queued). Blocks at most for one render.
  void Submit(VideoFrame* frame) override;

  // Window thread. Takes the overlay's size as the one frames are compared with, then
  // starts the display thread without waiting for it to run; returns WorkerThread::Start's
  // result. The size is taken here, not on the display thread, because the decode thread
  // may submit its first frame before the display thread has run.
  int Start();
  // Window thread. Stops the display thread (waits for it to end), then returns every
  // queued frame to the pool unshown; returns FlushIfStopped's result.
  bool Stop();
  // Any thread. Asks the display thread to end.
  void RequestStop();
  // Window thread, when the file is being closed. Stops the display thread and returns the
  // queued frames, as Stop does; from then on Submit gives every frame straight back to
  // the pool, touching neither the queue nor the overlay, so a decode thread that is still
  // finishing a read cannot put anything of this file on the screen. Blocks for at most one
  // render or resize.
  void Disconnect();
  // Window thread. False, doing nothing, while no stop was requested; otherwise returns
  // every queued frame to the pool and gives true.
  bool FlushIfStopped();

  // Window thread, before Start. `observer` (may be null) is borrowed for as long as the
  // display thread runs.
  void SetObserver(PresentationObserver* observer);
  // Any thread. Frames submitted and not yet shown or flushed. Blocks at most for one
  // render.
  size_t QueuedFrames();
  // Any thread. Blocks until no frame is queued, or `timeout_ms` elapses (negative: no
  // time-out); true when the queue is empty. Only one thread may wait at a time.
  bool WaitUntilDrained(int32_t timeout_ms);

 protected:
  // The display thread's body: reports the start, takes the overlay's size, runs the loop.
  void Run() override;
  // Display thread. Shows frames at their times until a stop is requested.
  virtual void DisplayLoop();
  // Display thread, with `queue_lock` held. Puts the frame on the overlay; false when the
  // overlay cannot be locked or the blit fails.
  virtual bool Render(VideoFrame* frame);

 private:
  bool CopyToOverlay(const VideoFrame& frame);

  std::deque<VideoFrame*> queue;  // guarded by `queue_lock`; oldest at the front
  // Set (never pulsed) by Submit: a Submit between the display thread's finding the queue
  // empty and its wait stays set, so that wait returns at once.
  Signal queue_signal;
  // Guards `queue`, `current_width`, `current_height` and every use of the overlay by
  // Submit (resize) and Render. Order: queue_lock → pool lock → renderer lock → a
  // Signal's lock.
  RecursiveLock queue_lock;
  OverlayRenderer* const renderer;
  FramePool pool;
  TimeBase* const time_base;
  int32_t current_width = 0;   // guarded by `queue_lock`
  int32_t current_height = 0;  // guarded by `queue_lock`
  PresentationObserver* observer = nullptr;  // written before Start, read by the thread
  Signal drained_signal;  // set whenever the queue has become empty
  bool disconnected = false;  // guarded by `queue_lock`; set once by Disconnect
};

}  // namespace kelmira
