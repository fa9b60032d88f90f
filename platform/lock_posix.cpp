/*
 * Builds a std::recursive_mutex inside RecursiveLock's own bytes: the constructor and destructor
 * begin and end its lifetime by hand, and Enter and Leave reach it through std::launder.
 */
#include <mutex>
#include <new>

#include "platform/lock.h"

namespace kelmira {

namespace {
using Native = std::recursive_mutex;
}

static_assert(sizeof(Native) <= 64 && alignof(Native) <= 8, "RecursiveLock's storage is too small");

RecursiveLock::RecursiveLock() { new (native_) Native(); }
RecursiveLock::~RecursiveLock() { std::launder(reinterpret_cast<Native*>(native_))->~Native(); }
void RecursiveLock::Enter() { std::launder(reinterpret_cast<Native*>(native_))->lock(); }
void RecursiveLock::Leave() { std::launder(reinterpret_cast<Native*>(native_))->unlock(); }

}  // namespace kelmira
