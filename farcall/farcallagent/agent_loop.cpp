// The agent's loop: wait until the next timer is due or the wake-up event is signalled, then run
// the due timers' callbacks. It never polls: each pass waits exactly until the next deadline.
#include "farcall/farcallagent/agent_loop.h"

#include "farcall/farcallagent/farcall_agent.h"
#include "hostservices/applog.h"
#include "hostservices/status_codes.h"

namespace farcall {

bool RunEventLoop(tl::CEventList& events, tl::CTimerList& timers, const std::atomic<bool>& stop,
                  std::atomic<uint64_t>& passes, const char* function) {
  for (;;) {
    ++passes;
    uint32_t waitMs = 0;
    uint32_t code = timers.TimeToExpired(waitMs);
    if (code != 0) {
      TL_LOG_CODE(function, 'W', "CTimerList::TimeToExpired", code, nullptr,
                  "Defaulting to %d ms event wait",
                  static_cast<int>(CFarcallAgent::kDefaultLoopWaitMs));
      waitMs = CFarcallAgent::kDefaultLoopWaitMs;
    }
    code = events.WaitOnEvents(waitMs, true);
    if (code != 0 && code != tl::kErrWaitTimeout) {
      TL_LOG_CODE(function, 'E', "CEventList::WaitOnEvents", code, nullptr, nullptr);
      return false;
    }
    code = timers.CheckExpired();
    if (code != 0) {
      TL_LOG_CODE(function, 'E', "CTimerList::CheckExpired", code, nullptr, nullptr);
      return false;
    }
    if (stop.load()) return true;
  }
}

}  // namespace farcall

bool CFarcallAgent::RunLoop() {
  return farcall::RunEventLoop(executionContext_->GetEventList(),
                               executionContext_->GetTimerList(), stop_, loopPasses_,
                               "CFarcallAgent::Start");
}
