// WorkerThread: its start and stop protocol and the waits its body uses.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <vector>

#include "engine/worker_thread.h"
#include "thread_test_support.h"

namespace kelmira {
namespace {

using test::Eventually;
using test::LongWaitMs;
using test::MillisecondsSince;

// A worker whose body is given by the test. It stops its thread in its own destructor,
// before the body it runs is destroyed.
class TestWorker final : public WorkerThread {
 public:
  using Body = std::function<void(TestWorker&)>;
  explicit TestWorker(Body body = {}) : body(std::move(body)) {}
  ~TestWorker() override { Stop(); }

  using WorkerThread::KeepRunning;
  using WorkerThread::started_signal;
  using WorkerThread::stop_signal;
  using WorkerThread::WaitForStop;
  using WorkerThread::WaitForStopOr;

 protected:
  void Run() override {
    if (body) body(*this);
  }

 private:
  Body body;
};

void RunUntilStopped(TestWorker& worker) {
  while (worker.KeepRunning()) worker.WaitForStop(-1);
}

TEST(WorkerThreadTest, StopWithoutAThread) {
  TestWorker worker;
  EXPECT_EQ(worker.Stop(), 0);
  EXPECT_TRUE(worker.stop_signal.IsSet());
  EXPECT_FALSE(worker.KeepRunning());
  EXPECT_EQ(worker.Stop(), 0);
}

// Start does not wait for the new thread to be scheduled; the thread runs its body on its
// own from then on.
TEST(WorkerThreadTest, StartReturnsWithTheThreadCreatedAndItRunsOnItsOwn) {
  TestWorker worker(RunUntilStopped);
  ASSERT_EQ(worker.Start(), 0);
  EXPECT_TRUE(worker.KeepRunning());
  EXPECT_TRUE(Eventually([&] { return worker.started_signal.IsSet(); }));
  EXPECT_EQ(worker.Stop(), 0);
  EXPECT_FALSE(worker.KeepRunning());
  EXPECT_TRUE(worker.stop_signal.IsSet());  // stays set until the next Start
}

// A stop that comes before the new thread has run at all: the thread still runs, sees the
// request at its first check, and Stop's join returns. Repeated so that both orders occur.
TEST(WorkerThreadTest, StopRightAfterStartEndsAThreadThatHadNotRunYet) {
  for (int i = 0; i < 200; ++i) {
    std::atomic<bool> stop_seen{false};
    TestWorker worker([&](TestWorker& self) {
      RunUntilStopped(self);
      stop_seen = true;
    });
    ASSERT_EQ(worker.Start(), 0);
    ASSERT_EQ(worker.Stop(), 0);
    EXPECT_TRUE(worker.started_signal.IsSet());  // it ran before its join returned
    EXPECT_TRUE(stop_seen);
    EXPECT_FALSE(worker.KeepRunning());
  }
}

TEST(WorkerThreadTest, BaseBodyEndsAtOnce) {
  struct Plain final : WorkerThread {
    ~Plain() override { Stop(); }
  } worker;
  EXPECT_EQ(worker.Start(), 0);
  EXPECT_EQ(worker.Stop(), 0);
}

// Start on a worker that still runs ends that thread first, then runs a fresh one with
// both signals cleared.
TEST(WorkerThreadTest, StartStopsTheRunningThreadFirst) {
  std::atomic<int> runs{0};
  std::atomic<int> ends{0};
  TestWorker worker([&](TestWorker& self) {
    ++runs;
    RunUntilStopped(self);
    ++ends;
  });
  ASSERT_EQ(worker.Start(), 0);
  ASSERT_TRUE(Eventually([&] { return runs.load() == 1; }));
  ASSERT_EQ(worker.Start(), 0);
  EXPECT_EQ(ends, 1);
  EXPECT_TRUE(worker.KeepRunning());
  ASSERT_TRUE(Eventually([&] { return runs.load() == 2; }));
  EXPECT_EQ(ends, 1);
  EXPECT_EQ(worker.Stop(), 0);
  EXPECT_EQ(ends, 2);
}

TEST(WorkerThreadTest, StopFromInsideTheBodyOnlyRequests) {
  std::promise<std::pair<int, bool>> reported;
  TestWorker worker([&](TestWorker& self) {
    const int result = self.Stop();  // joining itself would never return
    reported.set_value({result, self.KeepRunning()});
  });
  ASSERT_EQ(worker.Start(), 0);
  auto future = reported.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::milliseconds(LongWaitMs)), std::future_status::ready);
  const auto [result, keep_running] = future.get();
  EXPECT_EQ(result, 2);
  EXPECT_FALSE(keep_running);
  // The thread is still held, so the owner's Stop joins it.
  EXPECT_EQ(worker.Stop(), 0);
}

TEST(WorkerThreadTest, WaitForStopTimesOutWithoutARequest) {
  std::promise<std::pair<bool, bool>> reported;
  TestWorker worker([&](TestWorker& self) {
    const bool stopped = self.WaitForStop(0);
    reported.set_value({stopped, self.KeepRunning()});
  });
  ASSERT_EQ(worker.Start(), 0);
  auto future = reported.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::milliseconds(LongWaitMs)), std::future_status::ready);
  EXPECT_EQ(future.get(), std::make_pair(false, true));
}

// The first wait after a request consumes the event; the flag stays, so KeepRunning stays
// false while a later wait runs to its time-out.
TEST(WorkerThreadTest, StopRequestWakesOneWaitOnly) {
  struct Seen {
    bool first = false;
    bool second = true;
    int64_t second_ms = 0;
    bool keep_running = true;
  };
  Signal requested;
  std::promise<Seen> reported;
  TestWorker worker([&](TestWorker& self) {
    Seen seen;
    requested.Wait(LongWaitMs);
    seen.first = self.WaitForStop(LongWaitMs);
    const auto start = std::chrono::steady_clock::now();
    seen.second = self.WaitForStop(60);
    seen.second_ms = MillisecondsSince(start);
    seen.keep_running = self.KeepRunning();
    reported.set_value(seen);
  });
  ASSERT_EQ(worker.Start(), 0);
  worker.RequestStop();
  requested.Set();
  auto future = reported.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::milliseconds(2 * LongWaitMs)), std::future_status::ready);
  const Seen seen = future.get();
  EXPECT_TRUE(seen.first);
  EXPECT_FALSE(seen.second);
  EXPECT_GE(seen.second_ms, 60);
  EXPECT_FALSE(seen.keep_running);
}

TEST(WorkerThreadTest, WaitForStopOrWakesOnEither) {
  struct Wake {
    WaitResult result;
    bool keep_running;
  };
  Signal other;
  Signal go;
  std::vector<Wake> wakes;
  TestWorker worker([&](TestWorker& self) {
    wakes.push_back({self.WaitForStopOr(other, 20), self.KeepRunning()});
    go.Set();
    wakes.push_back({self.WaitForStopOr(other, -1), self.KeepRunning()});
    go.Set();
    wakes.push_back({self.WaitForStopOr(other, LongWaitMs), self.KeepRunning()});
  });
  ASSERT_EQ(worker.Start(), 0);
  ASSERT_EQ(go.Wait(LongWaitMs), WaitResult::Signalled);
  other.Set();
  ASSERT_EQ(go.Wait(LongWaitMs), WaitResult::Signalled);
  worker.RequestStop();
  EXPECT_EQ(worker.Stop(), 0);  // the join makes `wakes` safe to read

  ASSERT_EQ(wakes.size(), 3u);
  EXPECT_EQ(wakes[0].result, WaitResult::TimedOut);
  EXPECT_TRUE(wakes[0].keep_running);
  EXPECT_EQ(wakes[1].result, WaitResult::Signalled);  // the other signal
  EXPECT_TRUE(wakes[1].keep_running);
  EXPECT_EQ(wakes[2].result, WaitResult::Signalled);  // the stop request
  EXPECT_FALSE(wakes[2].keep_running);
}

TEST(WorkerThreadTest, DestructionStopsTheThread) {
  std::atomic<int> ends{0};
  {
    TestWorker worker([&](TestWorker& self) {
      RunUntilStopped(self);
      ++ends;
    });
    ASSERT_EQ(worker.Start(), 0);
  }
  EXPECT_EQ(ends, 1);
}

// A body that asks for its own stop while the owner stops it: neither side deadlocks.
TEST(WorkerThreadTest, StopRacesWithTheBodysOwnRequest) {
  for (int round = 0; round < test::StressRounds(200); ++round) {
    TestWorker worker([](TestWorker& self) {
      self.RequestStop();
      self.Stop();
    });
    ASSERT_EQ(worker.Start(), 0);
    ASSERT_EQ(worker.Stop(), 0);
  }
}

}  // namespace
}  // namespace kelmira
