// The agent's wait-and-dispatch loop, apart from the agent so that it can be driven on its own.
#ifndef FARCALL_AGENT_LOOP_H
#define FARCALL_AGENT_LOOP_H

#include <atomic>
#include <cstdint>

#include "hostservices/event.h"
#include "hostservices/timer.h"

namespace farcall {

// Waits until the next timer is due (86400 ms when the timer list cannot tell) or an event is
// signalled, runs the due timers, and ends after the pass in which `stop` became true (answer
// true) or when the wait or the expiry check fails (answer false, logged under `function`).
// Counts its passes in `passes`.
bool RunEventLoop(tl::CEventList& events, tl::CTimerList& timers, const std::atomic<bool>& stop,
                  std::atomic<uint64_t>& passes, const char* function);

}  // namespace farcall

#endif
