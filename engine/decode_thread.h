// Chooses the source of an opened file from the program's list of source kinds, tried in
// order, and drives it on a thread of its own until the stream ends or a stop is requested.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/signal.h"
#include "engine/source_failure.h"
#include "engine/video_source.h"
#include "engine/worker_thread.h"

namespace kelmira {

class ByteStream;
class FrameSink;

class DecodeThread : public WorkerThread {
 public:
  // Window thread. `stream` and `sink` are borrowed and outlive this object; `sources`
  // (the kinds to try, in order) is borrowed too. No thread starts and no source exists.
  DecodeThread(ByteStream* stream, FrameSink* sink, SourceKinds sources);
  // Window thread. ReleaseSources.
  ~DecodeThread() override;

  // Window thread. Tries the kinds in order (OpenSource); true when one accepted the
  // stream (its headers are read and the sink's pool configured and allocated). A source's
  // thrown text counts as its refusal, and a refused attempt leaves the pool with no
  // frames; Failure then says why. A second call after success returns true at once.
  // Blocks on file reads.
  bool Prepare();
  // Window thread. The prepared source's picture size as its stream gives it, not the
  // size of the frames (which the pool rounds); false, outputs untouched, before a
  // successful Prepare.
  bool GetVideoSize(int& width, int& height);
  // Window thread. The prepared source's frame rate in frames per 1000 seconds; false when
  // nothing is prepared or the stream's header gives no usable rate.
  bool GetFrameRate(uint32_t& frames_per_1000_seconds);
  // Window thread. The same rate as a fraction, as its stream gives it; false as above.
  bool GetFrameRate(uint32_t& numerator, uint32_t& denominator);
  // Runs one step of the prepared source on the calling thread: the decode thread, or a
  // tool's own thread when no decode thread was started. Returns true while there is more
  // to do; false at the end of the data, when nothing is prepared, or when the step failed
  // (a thrown text, no memory, a read error), which Failure then tells. Never throws. May
  // block on file reads and in FramePool::Acquire.
  bool Step();
  // Window thread. Starts the decode thread if a source is prepared, without waiting for
  // it to run. False when nothing is prepared or the thread could not be created (Failure
  // says so); then no thread exists and none will be waited for.
  bool StartDecoding();
  // Window thread. Wakes a step blocked on the pool, stops the thread and waits for it to
  // end, then deletes the source (which returns its held frames to the pool). Returns
  // within milliseconds whatever the timestamps of the queued frames.
  void ReleaseSources();

  // Any thread. True once Run has ended after StartDecoding (the source's end, a stop, or
  // a thrown text); every frame the source submitted has been submitted by then.
  bool IsFinished();
  // Any thread. Blocks until IsFinished or `timeout_ms` elapses (negative: no time-out);
  // returns IsFinished.
  bool WaitUntilFinished(int32_t timeout_ms);
  // Why Prepare refused the stream, why StartDecoding failed, or why the steps ended before
  // the data did; Kind::None otherwise. Read it on the thread that ran Prepare and Step, or
  // once IsFinished for the decode thread's steps.
  const SourceFailure& Failure() const { return failure; }

 protected:
  // The decode thread's body: steps the source until it ends or a stop is requested. A
  // thrown text ends the thread as if the source had ended.
  void Run() override;

 private:
  FrameSink* const sink;
  ByteStream* const stream;
  const SourceKinds sources;
  // Used by the window thread while preparing and while being deleted, and by the decode
  // thread only in between, so it needs no lock.
  std::unique_ptr<VideoSource> source;
  bool prepared = false;
  // Written by whichever thread prepares or steps; the decode thread writes it before it
  // sets finished_signal, which orders it for readers that saw IsFinished.
  SourceFailure failure;
  Signal finished_signal;  // set when Run ends; cleared by StartDecoding
};

}  // namespace kelmira
