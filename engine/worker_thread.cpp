#include "engine/worker_thread.h"

#include <new>

namespace kelmira {

WorkerThread::~WorkerThread() { Stop(); }

void WorkerThread::Entry(void* self) {
  auto* worker = static_cast<WorkerThread*>(self);
  worker->started_signal.Set();
  worker->Run();
}

void WorkerThread::Run() { started_signal.Set(); }

int WorkerThread::Start() {
  LockGuard guard(lock);
  Stop();
  stop_signal.Reset();
  started_signal.Reset();
  // No memory for the thread object is a thread that cannot be created, too.
  std::unique_ptr<Thread> created(new (std::nothrow) Thread());
  if (!created || !created->Start(&WorkerThread::Entry, this)) return -1;
  // The id is stored before `lock` is left, so a body that calls Stop on itself at once
  // (it waits for `lock`) is recognised.
  thread_id = created->Id();
  thread = std::move(created);
  return 0;
}

void WorkerThread::RequestStop() {
  LockGuard guard(lock);
  stop_signal.Set();
}

int WorkerThread::Stop() {
  std::unique_ptr<Thread> ending;
  {
    LockGuard guard(lock);
    RequestStop();
    if (!thread) return 0;
    if (thread_id == Thread::CurrentId()) return 2;
    ending = std::move(thread);
    thread_id = 0xFFFFFFFFu;
  }
  const bool joined = ending->Join();
  LockGuard guard(lock);
  return joined ? 0 : 1;  // the thread is no longer held by this object either way
}

bool WorkerThread::KeepRunning() { return !stop_signal.IsSet(); }

bool WorkerThread::WaitForStop(int32_t timeout_ms) {
  return stop_signal.Wait(timeout_ms) != WaitResult::TimedOut;
}

WaitResult WorkerThread::WaitForStopOr(Signal& other, int32_t timeout_ms) {
  return Signal::WaitAny(stop_signal, other, timeout_ms < 0 ? -1 : timeout_ms);
}

}  // namespace kelmira
