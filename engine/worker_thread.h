// Base of the engine's two threads: owns one thread, starts it so that the caller knows it
// runs, lets the body poll or wait for a stop request, and stops it by request plus join.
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

  // Owner, window thread. Stops a thread that still exists, then starts a new one and
  // waits until it runs. Returns 0 when it runs, -1 when it could not be created, 1 or 2
  // when the wait for its start timed out or failed.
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
  Signal started_signal;

 private:
  static void Entry(void* self);

  std::unique_ptr<Thread> thread;  // guarded by `lock`; null while no thread exists
  uint32_t thread_id = 0xFFFFFFFFu;  // guarded by `lock`
  RecursiveLock lock;  // guards thread and thread_id; serialises Start, Stop, RequestStop
};

}  // namespace kelmira
