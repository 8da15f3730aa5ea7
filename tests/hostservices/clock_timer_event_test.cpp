#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <utility>

#include <chrono>
#include <thread>
#include <vector>

#include "hostservices/applog.h"
#include "hostservices/clock.h"
#include "hostservices/event.h"
#include "hostservices/execution_context.h"
#include "hostservices/status_codes.h"
#include "hostservices/timer.h"
#include "tests/support/bounded_wait.h"

namespace {

struct RecordingTimerCB : tl::ITimerCB {
  std::vector<uint32_t> fired;
  std::vector<std::thread::id> threads;
  tl::CTimer* rearm = nullptr;  // restarted with 0 ms from inside its own callback
  void OnTimerExpired(void*, uint32_t id) override {
    fired.push_back(id);
    threads.push_back(std::this_thread::get_id());
    if (rearm != nullptr && rearm->Id() == id) rearm->StartTimer(0);
  }
};

struct CountingEventCB : tl::IEventCB {
  int calls = 0;
  void OnEventSignaled(void*, uint32_t) override { ++calls; }
};

TEST(Timers, OneShotTimersFireOnceInDueOrderOnTheCallingThread) {
  tl::ScopedVirtualClock clock;
  tl::CTimerList list;
  RecordingTimerCB cb;
  uint32_t status = 1;
  tl::CTimer late(status, &list, &cb, nullptr, 2);
  ASSERT_EQ(status, 0u);
  tl::CTimer early(status, &list, &cb, nullptr, 3);
  tl::CTimer idle(status, &list, &cb, nullptr, 4);
  ASSERT_EQ(late.StartTimer(300000), 0u);
  ASSERT_EQ(early.StartTimer(600), 0u);
  ASSERT_EQ(early.StartTimer(200000), 0u);  // re-arming moves the due time

  uint32_t ms = 0;
  ASSERT_EQ(list.TimeToExpired(ms), 0u);
  EXPECT_EQ(ms, 200000u);
  EXPECT_EQ(list.CheckExpired(), 0u);
  EXPECT_TRUE(cb.fired.empty());

  std::mutex m;
  std::condition_variable cv;
  std::unique_lock<std::mutex> lock(m);
  clock.clock().WaitUntil(lock, cv, clock.clock().NowMs() + 400000, [] { return false; });
  EXPECT_EQ(list.CheckExpired(), 0u);
  EXPECT_EQ(cb.fired, (std::vector<uint32_t>{3, 2}));
  EXPECT_EQ(cb.threads.at(0), std::this_thread::get_id());
  EXPECT_EQ(list.CheckExpired(), 0u);
  EXPECT_EQ(cb.fired.size(), 2u);  // one-shot
  EXPECT_EQ(list.TimeToExpired(ms), tl::kErrNoTimerArmed);
}

TEST(Timers, ATimerRestartedByItsCallbackWaitsForTheNextCheck) {
  tl::ScopedVirtualClock clock;
  tl::CTimerList list;
  RecordingTimerCB cb;
  uint32_t status = 1;
  tl::CTimer t(status, &list, &cb, nullptr, 7);
  cb.rearm = &t;
  t.StartTimer(0);
  EXPECT_EQ(list.CheckExpired(), 0u);
  EXPECT_EQ(cb.fired.size(), 1u);
  EXPECT_EQ(list.CheckExpired(), 0u);
  EXPECT_EQ(cb.fired.size(), 2u);
}

TEST(Events, WaitAnswersTimeoutAndMovesTheVirtualClock) {
  tl::ScopedVirtualClock clock(1000000);
  tl::CEventList list;
  CountingEventCB cb;
  uint32_t status = 1;
  tl::CCEvent event(status, &list, 1, &cb, nullptr, 1, nullptr, -1, nullptr);
  ASSERT_EQ(status, 0u);
  EXPECT_EQ(list.WaitOnEvents(86400, true), tl::kErrWaitTimeout);
  EXPECT_EQ(clock.clock().NowMs(), 1000000u + 86400u);
  EXPECT_EQ(cb.calls, 0);

  ASSERT_EQ(event.SetEvent(false), 0u);
  EXPECT_EQ(list.WaitOnEvents(5000, true), 0u);
  EXPECT_EQ(cb.calls, 1);
  EXPECT_EQ(clock.clock().NowMs(), 1000000u + 86400u);  // a signalled wait takes no time
  EXPECT_EQ(list.WaitOnEvents(10, true), tl::kErrWaitTimeout);  // the event reset itself
}

TEST(Events, SignalFromAnotherThreadEndsARealWait) {
  auto previous = tl::ReplaceClock(tl::MakeSystemClock());
  tl::CEventList list;
  CountingEventCB cb;
  uint32_t status = 1;
  tl::CCEvent event(status, &list, 1, &cb, nullptr, 1, nullptr, -1, nullptr);
  std::thread signaller([&] { event.SetEvent(false); });
  // A day-long wait: only the signal can end it within the bound.
  testsupport::BoundedThread waiting([&] { EXPECT_EQ(list.WaitOnEvents(86400000u, true), 0u); });
  waiting.Join("a day-long wait that the signal ends");
  signaller.join();
  EXPECT_EQ(cb.calls, 1);
  tl::ReplaceClock(std::move(previous));
}

TEST(VirtualClock, HorizonFreezesTimeUntilSignalledAndWakesSleepers) {
  const uint64_t start = 5000000;
  tl::ScopedVirtualClock clock(start, start + 60000);
  tl::CEventList list;
  CountingEventCB cb;
  uint32_t status = 1;
  tl::CCEvent event(status, &list, 1, &cb, nullptr, 1, nullptr, -1, nullptr);
  EXPECT_EQ(list.WaitOnEvents(30000, true), tl::kErrWaitTimeout);
  testsupport::BoundedThread stopper([&] {
    clock.clock().SleepUntil(start + 60000);  // wakes when the loop reaches the horizon
    event.SetEvent(false);
  });
  testsupport::BoundedThread waiting([&] { EXPECT_EQ(list.WaitOnEvents(86400000u, true), 0u); });
  waiting.Join("a wait frozen at the horizon until signalled");
  EXPECT_EQ(clock.clock().NowMs(), start + 60000);
  stopper.Join("a sleeper woken at the horizon");
}

// The line goes to the descriptor once; when it cannot be written the clock hangs the descriptor
// up, so that its reader sees an end instead of waiting for a line that never comes.
TEST(VirtualClock, TheHorizonIsReportedOnceOrTheDescriptorHungUp) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  for (const bool writable : {true, false}) {
    tl::ScopedLogCapture log;
    // Writing to the pipe's read end fails (EBADF): the second round.
    const int notify = writable ? ends[1] : ends[0];
    auto clock = tl::MakeVirtualClock(1000, 2000, notify);
    std::mutex mutex;
    std::condition_variable cv;
    std::unique_lock<std::mutex> lock(mutex);
    // Not ready on the first look, so each wait reaches the horizon; ready after that.
    const auto notYet = [] { return [looked = false]() mutable { return std::exchange(looked, true); }; };
    EXPECT_TRUE(clock->WaitUntil(lock, cv, 5000, notYet()));
    EXPECT_TRUE(clock->WaitUntil(lock, cv, 9000, notYet()));
    if (writable) {
      char line[16] = {};
      EXPECT_EQ(read(ends[0], line, sizeof line), 8);
      EXPECT_STREQ(line, "horizon\n");
      EXPECT_TRUE(log.sink().Records().empty());
    } else {
      EXPECT_EQ(fcntl(ends[0], F_GETFD), -1);  // closed by the clock
      ASSERT_EQ(log.sink().Records().size(), 1u);
      EXPECT_EQ(log.sink().Records()[0].importance, 'E');
    }
  }
  close(ends[1]);
}

// The scaled clock moves 1000 times as far as a real clock over the same stretch of real time,
// however long that stretch takes: its readings are bracketed by real readings on both sides.
TEST(ScaledClock, RunsFasterThanRealTime) {
  using Steady = std::chrono::steady_clock;
  const auto realMs = [](Steady::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
  };
  auto scaled = tl::MakeScaledClock(1000.0, 1000000);
  const Steady::time_point outerStart = Steady::now();
  const uint64_t before = scaled->NowMs();
  const Steady::time_point innerStart = Steady::now();
  scaled->SleepUntil(before + 2000);  // 2 clock seconds: about 2 real milliseconds
  const Steady::time_point innerEnd = Steady::now();
  const uint64_t after = scaled->NowMs();
  const Steady::time_point outerEnd = Steady::now();
  const double moved = static_cast<double>(after - before);
  EXPECT_GE(moved, 2000.0);
  EXPECT_GE(moved + 1.0, 1000.0 * realMs(innerEnd - innerStart));  // +1: whole milliseconds
  EXPECT_LE(moved, 1000.0 * realMs(outerEnd - outerStart) + 1.0);
}

// Factors whose times leave 64 bits (TL_CLOCK is outside input): readings saturate, and a wait
// that would last for ages in real time still ends when it is signalled.
TEST(ScaledClock, ExtremeFactorsSaturateAndWaitsStillEndOnSignal) {
  auto fast = tl::MakeScaledClock(1e300, 1000);
  uint64_t reading = fast->NowMs();
  while (reading == 1000) reading = fast->NowMs();  // until the first nanosecond has passed
  EXPECT_EQ(reading, UINT64_MAX);
  auto slow = tl::MakeScaledClock(1e-300, 1000);
  EXPECT_EQ(slow->NowMs(), 1000u);
  std::mutex m;
  std::condition_variable cv;
  bool ready = false;
  std::thread signaller([&] {
    std::lock_guard<std::mutex> g(m);
    ready = true;
    cv.notify_all();
  });
  std::unique_lock<std::mutex> lock(m);
  EXPECT_TRUE(slow->WaitUntil(lock, cv, 2000, [&] { return ready; }));
  lock.unlock();
  signaller.join();
}

TEST(ExecutionContext, MultitonSharesOneInstancePerIdUntilTheLastRelease) {
  EXPECT_EQ(tl::CExecutionContext::acquireInstance(42), nullptr);
  tl::CExecutionContext* a = nullptr;
  tl::CExecutionContext* b = nullptr;
  ASSERT_EQ(tl::CExecutionContext::CreateMultitonInstance(&a, 42), 0u);
  ASSERT_EQ(tl::CExecutionContext::CreateMultitonInstance(&b, 42), 0u);
  EXPECT_EQ(a, b);
  {
    tl::CInstanceSmartPtr<tl::CExecutionContext> acquired(42);
    EXPECT_EQ(acquired.get(), a);
  }
  a->releaseInstance();
  EXPECT_NE(tl::CExecutionContext::acquireInstance(42), nullptr);
  b->releaseInstance();  // the acquire above holds the last reference
  tl::CExecutionContext::acquireInstance(42)->releaseInstance();
  b->releaseInstance();
  EXPECT_EQ(tl::CExecutionContext::acquireInstance(42), nullptr);
}

}  // namespace
