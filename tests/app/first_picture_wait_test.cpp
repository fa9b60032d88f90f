// FirstPictureWait: the window thread's short wait for a started file's first picture.
#include "app/first_picture_wait.h"

#include <gtest/gtest.h>

#include <thread>

namespace kelmira {
namespace {

constexpr int32_t LongMs = 10000;  // a wait that must end early, not by its time-out

TEST(FirstPictureWaitTest, AFrameShownAfterArmEndsTheWaitWhetherItComesBeforeOrDuring) {
  FirstPictureWait wait;
  wait.Arm();
  wait.FrameShown(0, 0);  // before the window thread waits: not lost
  EXPECT_TRUE(wait.WaitUpTo(LongMs));

  wait.Arm();
  std::thread display([&] { wait.FrameShown(40, 41); });
  EXPECT_TRUE(wait.WaitUpTo(LongMs));
  display.join();
}

// Only a frame of the file just started counts: neither one shown before Arm nor one that
// came after an earlier wait gave up may let the next wait pass at once.
TEST(FirstPictureWaitTest, EarlierFramesDoNotCount) {
  FirstPictureWait wait;
  EXPECT_FALSE(wait.WaitUpTo(LongMs));  // never armed: nothing to wait for
  wait.FrameShown(0, 0);
  wait.Arm();
  EXPECT_FALSE(wait.WaitUpTo(5));

  wait.FrameShown(40, 90);  // the late first picture of the file given up on
  wait.Arm();
  EXPECT_FALSE(wait.WaitUpTo(5));
}

}  // namespace
}  // namespace kelmira
