// A re-entrant lock taken only through RAII guards, so that a thrown message text never
// leaves it held. Each platform keeps its own lock object (lock_posix.cpp, lock_win32.cpp)
// in the storage below, so that creating a lock never allocates.
#pragma once

#include <cstddef>

namespace kelmira {

class RecursiveLock {
 public:
  RecursiveLock();
  ~RecursiveLock();
  RecursiveLock(const RecursiveLock&) = delete;
  RecursiveLock& operator=(const RecursiveLock&) = delete;

 private:
  friend class LockGuard;
  // Blocks until the lock is free; may be nested on the thread that holds it.
  void Enter();
  void Leave();

  static constexpr std::size_t NativeSize = 64;
  alignas(8) unsigned char native_[NativeSize];
};

// Holds the lock for its lifetime. Blocks until the lock is free; may be nested on the
// thread that already holds it.
class LockGuard {
 public:
  explicit LockGuard(RecursiveLock& lock) : lock_(lock) { lock_.Enter(); }
  ~LockGuard() { lock_.Leave(); }
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;

 private:
  RecursiveLock& lock_;
};

}  // namespace kelmira
