// Critical sections: re-entrant by nature, and entered without a kernel call while free.
#include <windows.h>

#include <new>

#include "platform/lock.h"

namespace kelmira {

static_assert(sizeof(CRITICAL_SECTION) <= 64 && alignof(CRITICAL_SECTION) <= 8,
              "RecursiveLock's storage is too small");

namespace {
CRITICAL_SECTION* Section(unsigned char* native) {
  return std::launder(reinterpret_cast<CRITICAL_SECTION*>(native));
}
}  // namespace

RecursiveLock::RecursiveLock() { InitializeCriticalSection(new (native_) CRITICAL_SECTION); }
RecursiveLock::~RecursiveLock() { DeleteCriticalSection(Section(native_)); }
void RecursiveLock::Enter() { EnterCriticalSection(Section(native_)); }
void RecursiveLock::Leave() { LeaveCriticalSection(Section(native_)); }

}  // namespace kelmira
