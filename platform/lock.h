// A re-entrant lock taken only through RAII guards, so that a thrown message text never
// leaves it held.
#pragma once

#include <mutex>

namespace kelmira {

class RecursiveLock {
 public:
  RecursiveLock() = default;
  RecursiveLock(const RecursiveLock&) = delete;
  RecursiveLock& operator=(const RecursiveLock&) = delete;

 private:
  friend class LockGuard;
  std::recursive_mutex mutex_;
};

// Holds the lock for its lifetime. Blocks until the lock is free; may be nested on the
// thread that already holds it.
class LockGuard {
 public:
  explicit LockGuard(RecursiveLock& lock) : lock_(lock.mutex_) {}
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;

 private:
  std::lock_guard<std::recursive_mutex> lock_;
};

}  // namespace kelmira
