#include "app/first_picture_wait.h"

namespace kelmira {

void FirstPictureWait::Arm() {
  shown.Reset();
  armed = true;
}

bool FirstPictureWait::WaitUpTo(int32_t timeout_ms) {
  if (shown.IsSet()) return true;
  if (!armed) return false;
  shown.Wait(timeout_ms);
  // Given up: a later frame need not set the signal any more.
  if (!shown.IsSet()) armed = false;
  return shown.IsSet();
}

void FirstPictureWait::FrameShown(int64_t, int64_t) {
  if (armed.exchange(false)) shown.Set();
}

}  // namespace kelmira
