// Where a task interval in seconds becomes a timer delay in milliseconds. The host's timers count
// 32-bit milliseconds: an interval of 0 would re-arm a task at once and loop, and one above
// 4294967 seconds (a negative configured value among them) would wrap and fire at a random time.
// So every interval is bounded here, and only here, before it reaches a timer.
#ifndef FARCALL_TIMER_INTERVAL_H
#define FARCALL_TIMER_INTERVAL_H

#include <cstdint>

constexpr uint32_t kMinimumTimerIntervalSeconds = 600;
constexpr uint32_t kMaximumTimerIntervalSeconds = 4294967;  // the last whose ms count fits 32 bits

// seconds × 1000, with seconds bounded to [600, 4294967]. A bounded value logs one warning under
// `function` (the caller's qualified name).
uint32_t IntervalToTimerDelayMs(uint32_t seconds, const char* function);

#endif
