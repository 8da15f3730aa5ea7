// What each of the agent's timers does when it fires (on the loop's thread).
#include "farcall/farcallagent/farcall_agent.h"
#include "farcall/farcallagent/timer_interval.h"
#include "hostservices/applog.h"

void CFarcallAgent::OnTimerExpired(void* /*context*/, uint32_t timerId) {
  static const char kFn[] = "CFarcallAgent::OnTimerExpired";
  switch (timerId) {
    case kStarterTimerId:
      // The settings request and the first posting pass arrive with the module-settings work.
      break;
    case kCollectionTimerId: {
      // Collection cycles arrive with the report work; until then the timer keeps its rhythm.
      const uint32_t code =
          collectionTimer_->StartTimer(IntervalToTimerDelayMs(feedbackInterval_, kFn));
      if (code != 0) TL_LOG_CODE(kFn, 'E', "CTimer::StartTimer", code, nullptr, nullptr);
      break;
    }
    case kCrashCheckTimerId: {
      const uint32_t code =
          crashCheckTimer_->StartTimer(IntervalToTimerDelayMs(crashCheckInterval_, kFn));
      if (code != 0) TL_LOG_CODE(kFn, 'E', "CTimer::StartTimer", code, nullptr, nullptr);
      break;
    }
    case kPostRetryTimerId:
      break;
    default:
      TL_LOG(kFn, 'E', "Unexpected timer");
      break;
  }
}
