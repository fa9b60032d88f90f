// Threads of the C run-time (_beginthreadex), so that the run-time's per-thread state is set
// up for them, joined by waiting on their handle.
#include <process.h>
#include <windows.h>

#include <atomic>
#include <new>

#include "platform/thread.h"

namespace kelmira {

namespace {
// The system's thread ids are reused once a thread ends; these never are.
std::atomic<uint32_t> next_thread_id{1};
thread_local uint32_t current_thread_id = 0;  // 0: not assigned yet

struct StartRecord {
  Thread::Entry entry;
  void* argument;
  uint32_t id;
};

unsigned __stdcall ThreadEntry(void* start) {
  const StartRecord copy = *static_cast<StartRecord*>(start);
  delete static_cast<StartRecord*>(start);
  current_thread_id = copy.id;
  copy.entry(copy.argument);
  return 0;
}
}  // namespace

struct Thread::Native {
  HANDLE handle = nullptr;
};

Thread::Thread() {
  static_assert(sizeof(Native) <= NativeSize && alignof(Native) <= 8, "Thread's storage is too small");
  new (native_) Native();
}

Thread::~Thread() {
  // Closing the handle detaches the thread; it runs on.
  if (State().handle != nullptr) CloseHandle(State().handle);
  State().~Native();
}

Thread::Native& Thread::State() { return *std::launder(reinterpret_cast<Native*>(native_)); }

uint32_t Thread::CurrentId() {
  if (current_thread_id == 0) current_thread_id = next_thread_id.fetch_add(1);
  return current_thread_id;
}

bool Thread::Start(Entry entry, void* argument) {
  if (State().handle != nullptr) return false;
  // The id is fixed before the thread runs, so the owner and the thread agree on it from
  // the first instant.
  const uint32_t id = next_thread_id.fetch_add(1);
  auto* start = new (std::nothrow) StartRecord{entry, argument, id};
  if (start == nullptr) return false;
  // Default security and stack size; it runs at once.
  const uintptr_t handle = _beginthreadex(nullptr, 0, &ThreadEntry, start, 0, nullptr);
  if (handle == 0) {
    delete start;
    return false;
  }
  State().handle = reinterpret_cast<HANDLE>(handle);
  id_ = id;
  return true;
}

bool Thread::Join() {
  const HANDLE handle = State().handle;
  if (handle == nullptr || GetThreadId(handle) == GetCurrentThreadId()) return false;
  if (WaitForSingleObject(handle, INFINITE) != WAIT_OBJECT_0) return false;
  CloseHandle(handle);
  State().handle = nullptr;
  id_ = 0xFFFFFFFFu;
  return true;
}

}  // namespace kelmira
