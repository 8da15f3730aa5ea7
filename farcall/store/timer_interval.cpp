/*
 * Clamps a task interval to the range a timer can hold, logging a warning when that changes it,
 * and converts it to milliseconds.
 */
#include "farcall/store/timer_interval.h"

#include "hostservices/applog.h"

uint32_t IntervalToTimerDelayMs(uint32_t seconds, const char* function) {
  uint32_t bounded = seconds;
  if (seconds < kMinimumTimerIntervalSeconds) {
    bounded = kMinimumTimerIntervalSeconds;
    TL_LOG(function, 'W', "Interval of %u seconds is below the shortest timer interval, using %u",
           seconds, bounded);
  } else if (seconds > kMaximumTimerIntervalSeconds) {
    bounded = kMaximumTimerIntervalSeconds;
    TL_LOG(function, 'W', "Interval of %u seconds is beyond the longest timer interval, using %u",
           seconds, bounded);
  }
  // The upper bound gives 4294967000, which fits 32 bits; 4294968 would wrap to 704 ms.
  return bounded * 1000u;
}
