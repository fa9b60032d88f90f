// An operating-system thread with a plain entry function, joined explicitly. Each platform
// keeps its own thread object (thread_posix.cpp, thread_win32.cpp) in the storage below.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelmira {

class Thread {
 public:
  using Entry = void (*)(void* argument);

  Thread();
  ~Thread();  // a thread still joinable at destruction is detached, never terminated
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Creates and runs the thread at once. Returns false (and holds no thread) when the
  // system cannot create one. Called by the owner; does not wait for the thread.
  bool Start(Entry entry, void* argument);
  // Blocks until the thread has ended. Returns false when there is no thread to join or
  // joining failed (for instance from the thread itself).
  bool Join();
  // The id of the started thread, 0xFFFFFFFF while none exists.
  uint32_t Id() const { return id_; }

  // Id of the calling thread: small, unique per thread for the process's lifetime.
  static uint32_t CurrentId();

 private:
  struct Native;  // the platform's thread handle, built in `native_`
  Native& State();

  static constexpr std::size_t NativeSize = 16;
  alignas(8) unsigned char native_[NativeSize];
  uint32_t id_ = 0xFFFFFFFFu;
};

}  // namespace kelmira
