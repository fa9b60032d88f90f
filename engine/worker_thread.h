// Base of the engine's threads: owns one thread, starts it without waiting for it to be
// scheduled, lets the body poll or wait for a stop request, and stops it by request plus
// join.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/signal.h"
#include "platform/lock.h"
#include "platform/thread.h"

namespace kelmira {

class WorkerThread {
 public:
  WorkerThread() = default;
  virtual ~WorkerThread();  // Stop, then the signals and the lock go
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  // Owner, window thread. Stops a thread that still exists (waiting for it to end), then
  // creates a new one with the stop request cleared, and returns without waiting for it to
  // be scheduled: on a loaded machine that wait took milliseconds of the window thread's
  // time for each thread. Returns 0 when the thread exists (its body runs from then on,
  // and KeepRunning is true until a stop request), -1 when it could not be created.
  int Start();
  // Owner or destructor. Requests the stop and waits, outside the lock, for the thread to
  // end. Returns 0 (no thread, or it has ended), 1 (waiting failed), or 2 when called on
  // the worker thread itself, which is then only asked to stop.
  int Stop();
  // Any thread. Asks the thread body to end.
  void RequestStop();

 protected:
  // The thread body. The base only reports the start; derived bodies begin with that.
  virtual void Run();

  // Thread body. True while no stop was requested (reads the flag, not the event).
  bool KeepRunning();
  // Thread body. Waits for a stop request; false only when the time-out elapsed.
  bool WaitForStop(int32_t timeout_ms);
  // Thread body. Waits for a stop request or `other` (negative time-out: none).
  WaitResult WaitForStopOr(Signal& other, int32_t timeout_ms);

  Signal stop_signal;
  Signal started_signal;  // set by the thread as soon as it runs; nothing in Start waits for it

 private:
  static void Entry(void* self);

  std::unique_ptr<Thread> thread;  // guarded by `lock`; null while no thread exists
  uint32_t thread_id = 0xFFFFFFFFu;  // guarded by `lock`
  RecursiveLock lock;  // guards thread and thread_id; serialises Start, Stop, RequestStop
};

}  // namespace kelmira
