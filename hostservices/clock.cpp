/*
 * Supplies the module's time and timed waits through one replaceable clock object, built from the
 * settings when it is first needed. One implementation follows real time, optionally scaled, and
 * blocks in timed condition waits; the other holds a number that moves only when a wait pushes it
 * forward. WaitUntil works on the caller's mutex and condition variable, while SleepUntil uses the
 * clock's own pair, so the two are woken separately. A mutex guards ownership of the installed
 * clock, and an atomic pointer beside it lets readers skip that mutex once a clock exists.
 */
#include "hostservices/clock.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "hostservices/applog.h"
#include "hostservices/settings.h"

namespace tl {
namespace {

uint64_t RealNowMs() {
  using namespace std::chrono;
  return static_cast<uint64_t>(
      duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

// A reading or a wait of any factor stays in range: a factor such as 1e300 or 1e-300 (TL_CLOCK is
// outside input) gives times beyond 64 bits, whose conversion would be undefined.
uint64_t SaturatedSum(uint64_t base, double add) {
  if (!(add > 0)) return base;  // NaN (0 times infinity) adds nothing
  // The subtraction comes first so that the sum cannot wrap: with base 1000, an addition of 1e300
  // exceeds the room left and answers UINT64_MAX, while 500 gives 1500.
  const double room = static_cast<double>(UINT64_MAX - base);
  return add >= room ? UINT64_MAX : base + static_cast<uint64_t>(add);
}

// Sleepers share one mutex and condition variable per clock.
class SleeperSupport {
 public:
  void Notify() {
    std::lock_guard<std::mutex> g(mutex_);
    ++generation_;
    cv_.notify_all();
  }

 protected:
  std::mutex mutex_;
  std::condition_variable cv_;
  // Counts wake calls. A sleeper compares it with the value it saw on entry, which tells a real
  // wake from a spurious one; a wake sent before the sleep began is not remembered.
  uint64_t generation_ = 0;
};

class RealTimeClock : public IClock, protected SleeperSupport {
 public:
  RealTimeClock(double factor, uint64_t startMs)
      : factor_(factor), startMs_(startMs), startSteady_(std::chrono::steady_clock::now()) {}

  uint64_t NowMs() override {
    if (factor_ == 1.0 && startMs_ == 0) return RealNowMs();
    // Elapsed time comes from the steady clock, so a change of the system time does not move a
    // scaled clock. With factor 60, two real seconds add 2000 * 60 = 120000 ms to the start.
    const auto elapsed = std::chrono::steady_clock::now() - startSteady_;
    const double ms = std::chrono::duration<double, std::milli>(elapsed).count() * factor_;
    return SaturatedSum(startMs_, ms);
  }

  bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                 uint64_t deadlineMs, const std::function<bool()>& ready) override {
    while (!ready()) {
      const uint64_t now = NowMs();
      // The lock has been held since ready() answered false, so false is still the right answer
      // here.
      if (now >= deadlineMs) return false;
      cv.wait_for(lock, RealDuration(deadlineMs - now));
    }
    return true;
  }

  void SleepUntil(uint64_t deadlineMs) override {
    std::unique_lock<std::mutex> lock(mutex_);
    const uint64_t start = generation_;
    while (generation_ == start) {
      const uint64_t now = NowMs();
      if (now >= deadlineMs) return;
      cv_.wait_for(lock, RealDuration(deadlineMs - now));
    }
  }

  void WakeSleepers() override { Notify(); }

 private:
  std::chrono::microseconds RealDuration(uint64_t clockMs) const {
    // Round up so that a wait never ends before the clock reaches its deadline.
    // A wait re-reads the clock when it ends, so a day of real time at most loses nothing.
    constexpr double kLongestUs = 86400.0 * 1e6;
    // With factor 60, 1000 ms of clock time is 16666.67 us, cut to 16666 and raised to 16667. The
    // cap is applied before the cast, so a tiny factor cannot push the value out of the integer's
    // range.
    const double us = static_cast<double>(clockMs) * 1000.0 / factor_;
    return std::chrono::microseconds(static_cast<int64_t>(std::min(us, kLongestUs)) + 1);
  }

  // RealDuration divides by this, so it must be above zero; MakeClockFromSettings checks that
  // before it makes a scaled clock.
  const double factor_;
  const uint64_t startMs_;  // 0 with factor 1: plain system time
  const std::chrono::steady_clock::time_point startSteady_;
};

class VirtualClock : public IClock, protected SleeperSupport {
 public:
  VirtualClock(uint64_t startMs, uint64_t horizonMs, int notifyFd)
      : now_(startMs), horizon_(horizonMs), notifyFd_(notifyFd) {}

  uint64_t NowMs() override { return now_.load(); }

  bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                 uint64_t deadlineMs, const std::function<bool()>& ready) override {
    if (ready()) return true;
    // A deadline equal to the horizon blocks too: with horizon 10000, a wait until 9999 moves the
    // time and returns, while one until 10000 freezes.
    if (horizon_ == 0 || deadlineMs < horizon_) {
      Advance(deadlineMs);
      return ready();
    }
    Advance(horizon_);
    ReportHorizon();
    cv.wait(lock, ready);  // frozen at the horizon: only a signal ends the wait
    return true;
  }

  void SleepUntil(uint64_t deadlineMs) override {
    std::unique_lock<std::mutex> lock(mutex_);
    const uint64_t start = generation_;
    cv_.wait(lock, [&] { return now_.load() >= deadlineMs || generation_ != start; });
  }

  void WakeSleepers() override { Notify(); }

 private:
  void Advance(uint64_t toMs) {
    uint64_t cur = now_.load();
    // Time only moves forward: a failed exchange reloads cur, so if another thread has already
    // reached 7000, a move to 6000 ends without a change.
    while (cur < toMs && !now_.compare_exchange_weak(cur, toMs)) {
    }
    // Taking the mutex after the time has moved closes the gap between a sleeper's check and its
    // block; without it the notification could fall there and be lost. The caller of WaitUntil
    // already holds its own lock, so the order is that lock first, then this one.
    std::lock_guard<std::mutex> g(mutex_);
    cv_.notify_all();
  }

  void ReportHorizon() {
    // The exchange lets one thread through, once per clock, so the descriptor is not used again
    // after the close below.
    if (notifyFd_ < 0 || horizonReported_.exchange(true)) return;
    static const char kLine[] = "horizon\n";
    ssize_t n = 0;
    do {
      n = write(notifyFd_, kLine, sizeof kLine - 1);
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(sizeof kLine - 1)) return;
    // Hanging up tells the reader too: it must not wait for a line that never comes.
    TL_LOG("VirtualClock::ReportHorizon", 'E', "Cannot report the horizon to descriptor %d: %s",
           notifyFd_, n < 0 ? std::strerror(errno) : "short write");
    close(notifyFd_);
  }

  std::atomic<uint64_t> now_;
  const uint64_t horizon_;
  const int notifyFd_;
  std::atomic<bool> horizonReported_{false};
};

std::unique_ptr<IClock> MakeClockFromSettings() {
  const HostSettings s = LoadHostSettings();
  const uint64_t start = s.clockStartSeconds != 0 ? s.clockStartSeconds * 1000ULL : RealNowMs();
  if (s.clock == "virtual") {
    // The horizon setting counts from the start: start second 1700000000 with horizon 60 gives
    // 1700000060000 ms.
    const uint64_t horizon = s.clockHorizonSeconds != 0 ? start + s.clockHorizonSeconds * 1000ULL : 0;
    return MakeVirtualClock(start, horizon, s.clockNotifyFd);
  }
  if (s.clock.compare(0, 7, "scaled:") == 0) {
    const double factor = std::strtod(s.clock.c_str() + 7, nullptr);
    // Text that strtod cannot read gives 0, which falls through to the system clock, as do
    // negative factors and NaN.
    if (factor > 0) return MakeScaledClock(factor, start);
  }
  return MakeSystemClock();
}

std::mutex g_clockMutex;
std::unique_ptr<IClock> g_clock;
std::atomic<IClock*> g_current{nullptr};

}  // namespace

std::unique_ptr<IClock> MakeSystemClock() { return std::make_unique<RealTimeClock>(1.0, 0); }

std::unique_ptr<IClock> MakeScaledClock(double factor, uint64_t startMs) {
  return std::make_unique<RealTimeClock>(factor, startMs);
}

std::unique_ptr<IClock> MakeVirtualClock(uint64_t startMs, uint64_t horizonMs, int notifyFd) {
  return std::make_unique<VirtualClock>(startMs, horizonMs, notifyFd);
}

IClock& CurrentClock() {
  // The acquire pairs with the release stores, so a thread that sees the pointer also sees the
  // finished clock. The reference returned is good only while that clock's owner keeps it alive.
  IClock* c = g_current.load(std::memory_order_acquire);
  if (c != nullptr) return *c;
  std::lock_guard<std::mutex> g(g_clockMutex);
  if (!g_clock) {
    // Runs with g_clockMutex held, so building a clock must not call CurrentClock, which would
    // lock the same mutex again.
    g_clock = MakeClockFromSettings();
    g_current.store(g_clock.get(), std::memory_order_release);
  }
  return *g_clock;
}

// Ownership of the old clock passes to the caller, who must keep it until no thread still waits on
// it or holds a reference to it. Installing null empties the slot, and the next CurrentClock
// builds a clock from the settings.
std::unique_ptr<IClock> ReplaceClock(std::unique_ptr<IClock> clock) {
  std::lock_guard<std::mutex> g(g_clockMutex);
  std::unique_ptr<IClock> previous = std::move(g_clock);
  g_clock = std::move(clock);
  g_current.store(g_clock.get(), std::memory_order_release);
  return previous;
}

uint32_t GetCurrentTimeSeconds() { return static_cast<uint32_t>(CurrentClock().NowMs() / 1000); }

std::string FormatUtcSeconds(uint64_t seconds) {
  char when[32];
  const time_t t = static_cast<time_t>(seconds);
  struct tm tm {};
  gmtime_r(&t, &tm);
  std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return when;
}

ScopedVirtualClock::ScopedVirtualClock(uint64_t startMs, uint64_t horizonMs) {
  auto clock = MakeVirtualClock(startMs, horizonMs);
  // The plain pointer is taken before the move, which leaves the local one empty.
  clock_ = clock.get();
  previous_ = ReplaceClock(std::move(clock));
}

// The virtual clock comes back as a temporary and is destroyed here. Nested objects must end in
// reverse order of creation, or the wrong clock is put back. If no clock existed before, previous_
// is null and the slot becomes empty again.
ScopedVirtualClock::~ScopedVirtualClock() { ReplaceClock(std::move(previous_)); }

}  // namespace tl
