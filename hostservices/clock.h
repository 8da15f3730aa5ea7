// The one clock that the module's time and timers read. The TL_CLOCK setting chooses it:
//   "system"    real time (the default);
//   "scaled:N"  N times faster than real time, starting at the real time of its creation;
//   "virtual"   a wait returns at once with the time moved to the wait's end. With a horizon set
//               (TL_CLOCK_HORIZON seconds after the start), the time never passes it: a wait that
//               would cross it moves the time to the horizon and blocks until it is signalled, and
//               the file descriptor TL_CLOCK_NOTIFY_FD, when set, receives the line "horizon\n"
//               (when that write fails, the clock logs it and closes the descriptor, so that its
//               reader sees the end all the same).
// TL_CLOCK_START (Unix seconds) sets the start time of the scaled and virtual clocks.
//
// Thread rule: every operation may be called from any thread.
#ifndef HOSTSERVICES_CLOCK_H
#define HOSTSERVICES_CLOCK_H

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace tl {

class IClock {
 public:
  virtual ~IClock() = default;
  // Milliseconds since the Unix epoch.
  virtual uint64_t NowMs() = 0;
  // With `lock` held on the mutex that guards `ready`: blocks until `ready()` is true (woken
  // through `cv`) or the clock reaches `deadlineMs`. Answers ready() at the end.
  virtual bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                         uint64_t deadlineMs, const std::function<bool()>& ready) = 0;
  // Blocks until the clock reads at least `deadlineMs` or WakeSleepers is called. Never moves
  // a virtual clock: it waits for the time that other waits move.
  virtual void SleepUntil(uint64_t deadlineMs) = 0;
  virtual void WakeSleepers() = 0;
};

std::unique_ptr<IClock> MakeSystemClock();
std::unique_ptr<IClock> MakeScaledClock(double factor, uint64_t startMs);
// horizonMs 0 means no horizon; notifyFd -1 means no notification.
std::unique_ptr<IClock> MakeVirtualClock(uint64_t startMs, uint64_t horizonMs = 0,
                                         int notifyFd = -1);

// The module's clock, made from the settings at first use.
IClock& CurrentClock();
// Replaces the module's clock; answers the one before. For hosts and tests that build their own.
std::unique_ptr<IClock> ReplaceClock(std::unique_ptr<IClock> clock);

// Seconds since the Unix epoch, in 32 bits, from the module's clock.
uint32_t GetCurrentTimeSeconds();

// Unix seconds as UTC in ISO 8601: "2026-01-01T00:00:00Z".
std::string FormatUtcSeconds(uint64_t seconds);

// Installs a virtual clock for the life of the object (tests).
class ScopedVirtualClock {
 public:
  explicit ScopedVirtualClock(uint64_t startMs = 1700000000000ULL, uint64_t horizonMs = 0);
  ~ScopedVirtualClock();
  ScopedVirtualClock(const ScopedVirtualClock&) = delete;
  ScopedVirtualClock& operator=(const ScopedVirtualClock&) = delete;
  IClock& clock() { return *clock_; }

 private:
  IClock* clock_;  // weak: owned by the module's clock slot while installed
  std::unique_ptr<IClock> previous_;
};

}  // namespace tl

#endif
