#include "platform/thread.h"

#include <atomic>
#include <new>
#include <exception>
#include <system_error>
#include <thread>

namespace kelmira {

namespace {
std::atomic<uint32_t> next_thread_id{1};
thread_local uint32_t current_thread_id = 0;  // 0: not assigned yet
}  // namespace

uint32_t Thread::CurrentId() {
  if (current_thread_id == 0) current_thread_id = next_thread_id.fetch_add(1);
  return current_thread_id;
}

struct Thread::Native {
  std::thread thread;
};

Thread::Thread() {
  static_assert(sizeof(Native) <= NativeSize && alignof(Native) <= 8, "Thread's storage is too small");
  new (native_) Native();
}

Thread::~Thread() {
  if (State().thread.joinable()) State().thread.detach();
  State().~Native();
}

Thread::Native& Thread::State() { return *std::launder(reinterpret_cast<Native*>(native_)); }

bool Thread::Start(Entry entry, void* argument) {
  std::thread& thread = State().thread;
  if (thread.joinable()) return false;
  // The id is fixed before the thread runs, so the owner and the thread agree on it from
  // the first instant.
  const uint32_t id = next_thread_id.fetch_add(1);
  try {
    thread = std::thread([entry, argument, id] {
      current_thread_id = id;
      entry(argument);
    });
  } catch (const std::exception&) {
    // No thread (std::system_error) or no memory for its start record (std::bad_alloc).
    return false;
  }
  id_ = id;
  return true;
}

bool Thread::Join() {
  std::thread& thread = State().thread;
  if (!thread.joinable() || thread.get_id() == std::this_thread::get_id()) return false;
  try {
    thread.join();
  } catch (const std::system_error&) {
    return false;
  }
  id_ = 0xFFFFFFFFu;
  return true;
}

}  // namespace kelmira
