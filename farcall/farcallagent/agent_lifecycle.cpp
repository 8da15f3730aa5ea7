// Construction, destruction, Start, Stop and the event callback of the agent.
#include <new>

#include "farcall/farcallagent/farcall_agent.h"
#include "farcall/store/timer_interval.h"
#include "hostservices/applog.h"
#include "hostservices/settings.h"
#include "hostservices/status_codes.h"
#include "platform/text_conversion.h"

CFarcallAgent::CFarcallAgent(uint32_t& status, const IModuleSettingsSource* modules)
    : modules_(modules), hostSettings_(tl::LoadHostSettings()) {
  feedbackServerUrl_ = platform::Utf8ToWide(hostSettings_.feedbackUrl);
  status = tl::CExecutionContext::CreateMultitonInstance(&executionContext_, kContextInstance);
  if (status != 0) {
    executionContext_ = nullptr;
    TL_LOG_CODE("CFarcallAgent::CFarcallAgent", 'E', "CExecutionContext::CreateMultitonInstance",
                status, nullptr, nullptr);
    return;
  }
  try {
    wakeupEvent_.reset(new (std::nothrow) tl::CCEvent(status, &executionContext_->GetEventList(),
                                                      1, this, nullptr, kWakeupEventId, nullptr, -1,
                                                      nullptr));
    if (!wakeupEvent_) status = tl::kErrOutOfMemory;
    if (status != 0) {
      TL_LOG_CODE("CFarcallAgent::CFarcallAgent", 'E', "CCEvent", status,
                  "wakeup event handler creation failed", nullptr);
    }
  } catch (...) {
    // Out of memory: no destructor runs for this object, so its reference goes back here.
    wakeupEvent_.reset();
    executionContext_->releaseInstance();
    executionContext_ = nullptr;
    throw;
  }
}

CFarcallAgent::~CFarcallAgent() {
  try {
    // A start that failed before its history was in memory leaves the file as it was, and an
    // agent refused the data directory leaves its history to the agent that holds it.
    if (historyMayBeSaved_ && (store_.Locked() || store_.Directory().empty()) &&
        store_.StillOwned("CFarcallAgent::~CFarcallAgent")) {
      SaveHistoryFile();
    }
  } catch (...) {
    // Out of memory: the history of the last save stays; a throw here would end the host.
  }
  {
    std::lock_guard<std::mutex> g(uploaderMutex_);
    currentUploader_ = nullptr;  // owned by the post in progress, which has ended with Start
  }
  postRetryTimer_.reset();
  crashCheckTimer_.reset();
  collectionTimer_.reset();
  starterTimer_.reset();
  wakeupEvent_.reset();
  if (executionContext_ != nullptr) executionContext_->releaseInstance();
}

bool CFarcallAgent::CreateAndStartTimer(std::unique_ptr<tl::CTimer>& timer, uint32_t id,
                                        const char* label, bool start, uint32_t milliseconds) {
  uint32_t code = 0;
  timer.reset(new (std::nothrow) tl::CTimer(code, &executionContext_->GetTimerList(), this,
                                            nullptr, id));
  if (!timer) code = tl::kErrOutOfMemory;
  if (code != 0) {
    TL_LOG_CODE("CFarcallAgent::Start", 'E', "CTimer", code, label, nullptr);
    return false;
  }
  if (!start) return true;
  code = timer->StartTimer(milliseconds);
  if (code != 0) {
    TL_LOG_CODE("CFarcallAgent::Start", 'E', "CTimer::StartTimer", code, label, nullptr);
    return false;
  }
  return true;
}

bool CFarcallAgent::StartTimers() {
  static const char kFn[] = "CFarcallAgent::Start";
  const uint32_t collectionMs = IntervalToTimerDelayMs(
      static_cast<uint32_t>(GetRemainingInterval("last_feedback", feedbackInterval_)), kFn);
  if (!CreateAndStartTimer(collectionTimer_, kCollectionTimerId, "Far Call", true, collectionMs)) {
    return false;
  }
  if (crashReportsEnabled_) {
    const int32_t crashSeconds = GetRemainingInterval("last_crash_report", crashCheckInterval_);
    const uint32_t crashMs = IntervalToTimerDelayMs(static_cast<uint32_t>(crashSeconds), kFn);
    if (!CreateAndStartTimer(crashCheckTimer_, kCrashCheckTimerId, "Check Crash", true, crashMs)) {
      return false;
    }
  }
  return CreateAndStartTimer(postRetryTimer_, kPostRetryTimerId, "Post Retry", false, 0) &&
         CreateAndStartTimer(starterTimer_, kStarterTimerId, "Far Call starter", true,
                             kStarterDelayMs);
}

bool CFarcallAgent::Start() {
  static const char kFn[] = "CFarcallAgent::Start";
  if (running_.exchange(true)) {
    TL_LOG(kFn, 'W', "Customer Experience Feedback module is already running");
    return false;
  }
  if (!InitFarcallAgent()) {
    TL_LOG(kFn, 'W', "FarcallAgent initialization failed");
    return false;
  }
  if (serviceDisabled_) {
    TL_LOG_EVENT(tl::Event(tl::LogEvent::kDisabled), kFn, 'W',
                 "Customer Experience Feedback module is disabled");
    return true;
  }
  TL_LOG(kFn, 'I', "Starting Customer Experience Feedback module");

  tl::CInstanceSmartPtr<tl::CExecutionContext> context(kContextInstance);
  if (!context) {
    TL_LOG_CODE(kFn, 'E', "CInstanceSmartPtr<CExecutionContext>", tl::kErrInstanceMissing,
                nullptr, nullptr);
    return false;
  }
  if (!StartTimers()) return false;
  const bool result = stop_.load() || RunLoop();  // a stop kept from before the loop ends it here
  TL_LOG(kFn, 'I', "Customer Experience Feedback module stopped");
  running_ = false;
  return result;
}

bool CFarcallAgent::Stop(bool keepUntilStart) {
  static const char kFn[] = "CFarcallAgent::Stop";
  if (!running_.load() && !keepUntilStart) return false;
  AbortCurrentUpload();
  stop_ = true;
  TL_LOG(kFn, 'I', "Send stop event to Farcall agent");
  if (wakeupEvent_ && wakeupEvent_->SetEvent(false) == 0) return true;
  TL_LOG(kFn, 'E', "SetEvent Failed");
  return false;
}

void CFarcallAgent::OnEventSignaled(void* /*context*/, uint32_t eventId) {
  // The wake-up event only ends the wait; the loop looks at the stop flag afterwards.
  if (eventId != kWakeupEventId) TL_LOG("CFarcallAgent::OnEventSignaled", 'E', "Unexpected event");
}
