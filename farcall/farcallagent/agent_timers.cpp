// What each of the agent's timers does when it fires (on the loop's thread).
#include "farcall/farcallagent/bencode_settings.h"
#include "farcall/moduledata/collected_keys.h"
#include "farcall/farcallagent/farcall_agent.h"
#include "farcall/store/timer_interval.h"
#include "hostservices/applog.h"
#include "hostservices/status_codes.h"

namespace {

const char kFn[] = "CFarcallAgent::OnTimerExpired";

}  // namespace

void CFarcallAgent::OnTimerExpired(void* /*context*/, uint32_t timerId) {
  // A data directory moved, removed or replaced under the agent is no longer the one it locked:
  // a second agent may hold what its name reaches now.
  if (!store_.StillOwned(kFn)) {
    stop_ = true;
    return;
  }
  switch (timerId) {
    case kStarterTimerId: {
      // The modules insert their entries during the call; the inserter lives only that long.
      CBencodeSettings settings(&settingsDictionary_);
      ISettingsCallback* callback = modules_ != nullptr ? modules_->SettingsCallback() : nullptr;
      // A host that never set its callback cannot be asked: the request counts as failed.
      const uint32_t code =
          callback != nullptr ? callback->GetSettingsCB(&settings) : tl::kErrNotFound;
      if (code != 0) {
        TL_LOG_CODE_EVENT(tl::Event(tl::LogEvent::kSettingsRequested), kFn, 'E', "GetSettingsCB",
                          code, nullptr, "Failed to retrieve Farcall settings from modules");
      } else {
        TL_LOG_EVENT(tl::Event(tl::LogEvent::kSettingsRequested), kFn, 'I',
                     "Settings requested from the modules: %zu entries",
                     settingsDictionary_.Count());
      }
      // A module that announces under a key of its own would otherwise wait for ever unheard.
      for (size_t i = 0; i < settingsDictionary_.Count(); ++i) {
        const std::string& key = settingsDictionary_.KeyAt(i);
        if (!farcall::IsCollectedKey(key)) {
          TL_LOG_EVENT(tl::Event(tl::LogEvent::kKeyIgnored), kFn, 'W',
                       "%s is not a module data file or crash-dump setting of this agent; it is "
                       "ignored",
                       key.c_str());
        }
      }
      // Reports stored before this start are posted once, whatever the modules answered.
      if (!ScanAndPostFile(0)) TL_LOG(kFn, 'E', "ScanAndPostFile failed");
      break;
    }
    case kCollectionTimerId: {
      // An empty map starts a new cycle; a retry pass finds the modules still waiting and keeps
      // the payload, so that what earlier passes read reaches this cycle's report.
      if (moduleMap_.empty()) {
        FillModuleMap();
        if (!dnsHash_.empty()) InitFarcallPayload();  // the hash reaches level 3 from now on
      }
      bool retryScheduled = false;
      if (!CollectFarcallDataAndSend(retryScheduled)) {
        TL_LOG(kFn, 'E', "Failed to collect farcall data from modules");
      }
      if (retryScheduled) break;  // the timer already runs for the retry pass
      const uint32_t code =
          collectionTimer_->StartTimer(IntervalToTimerDelayMs(feedbackInterval_, kFn));
      if (code != 0) TL_LOG_CODE(kFn, 'E', "CTimer::StartTimer", code, nullptr, nullptr);
      break;
    }
    case kCrashCheckTimerId: {
      CheckCrashDumps();  // a failed post after new reports is logged there; the check goes on
      const uint32_t code =
          crashCheckTimer_->StartTimer(IntervalToTimerDelayMs(crashCheckInterval_, kFn));
      if (code != 0) TL_LOG_CODE(kFn, 'E', "CTimer::StartTimer", code, nullptr, nullptr);
      break;
    }
    case kPostRetryTimerId: {
      // While retries remain a failure arms this timer again; the last pass gives up instead.
      uint32_t retryInterval = 0;
      if (postRetries_ > 0) {
        --postRetries_;
        retryInterval = farcall::kPostRetryIntervalSeconds;
      }
      if (!ScanAndPostFile(retryInterval)) TL_LOG(kFn, 'E', "ScanAndPostFile failed");
      break;
    }
    default:
      TL_LOG(kFn, 'E', "Unexpected timer");
      break;
  }
}
