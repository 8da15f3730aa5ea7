// Reaches into an agent that has not been started, for tests of its parts: its layout, timers and
// running flag, the state its cycles read (identifiers, numbers, history, the modules' entries),
// and its timers run by hand on the virtual clock.
#ifndef TESTS_FARCALL_AGENT_TEST_PEER_H
#define TESTS_FARCALL_AGENT_TEST_PEER_H

#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include "farcall/farcallagent/farcall_agent.h"
#include "hostservices/clock.h"
#include "hostservices/execution_context.h"
#include "platform/dir_reader.h"
#include "platform/text_conversion.h"
#include "tests/farcall/agent_fixture.h"

class CFarcallAgentTestPeer {
 public:
  // Lays out `dataDirectory` (ending in '/') with its outbound directory, and makes the
  // post-retry timer on the agent's timer list, unarmed. False when either fails.
  static bool PrepareForScan(CFarcallAgent& agent, const std::string& dataDirectory) {
    agent.store_.SetLayout(platform::Utf8ToWide(dataDirectory));
    return platform::MakeDirectories(platform::WideToName(agent.store_.Outbound())) &&
           agent.CreateAndStartTimer(agent.postRetryTimer_, CFarcallAgent::kPostRetryTimerId,
                                     "Post Retry", false, 0);
  }
  // Lets Stop run its stopping path on an agent whose loop was never started.
  static void MarkRunning(CFarcallAgent& agent) { agent.running_ = true; }
  static void RequestStop(CFarcallAgent& agent) { agent.stop_ = true; }
  // The post retries that a new report would set.
  static void SetPostRetries(CFarcallAgent& agent, uint32_t retries) {
    agent.postRetries_ = retries;
  }
  static uint32_t PostRetries(const CFarcallAgent& agent) { return agent.postRetries_; }
  // Initialises the agent as Start would, and makes its collection, crash-check and post-retry
  // timers unarmed, for driving its cycles by hand. False when a step fails.
  static bool PrepareForCollection(CFarcallAgent& agent) {
    return agent.InitFarcallAgent() &&
           agent.CreateAndStartTimer(agent.collectionTimer_, CFarcallAgent::kCollectionTimerId,
                                     "Far Call", false, 0) &&
           agent.CreateAndStartTimer(agent.crashCheckTimer_, CFarcallAgent::kCrashCheckTimerId,
                                     "Check Crash", false, 0) &&
           agent.CreateAndStartTimer(agent.postRetryTimer_, CFarcallAgent::kPostRetryTimerId,
                                     "Post Retry", false, 0);
  }
  // What Start does before its loop: initialisation and the four timers armed as at a start.
  static bool InitialiseAndArmTimers(CFarcallAgent& agent) {
    return agent.InitFarcallAgent() && agent.StartTimers();
  }
  // Runs the due timers of the agents' timer list on this thread, as the loop would, up to
  // `untilMs` of the virtual clock, which then reads that time.
  static void RunTimersUntil(uint64_t untilMs) {
    tl::CInstanceSmartPtr<tl::CExecutionContext> context(CFarcallAgent::kContextInstance);
    uint32_t ms = 0;
    while (context->GetTimerList().TimeToExpired(ms) == 0) {
      const uint64_t due = tl::CurrentClock().NowMs() + ms;
      if (due > untilMs) break;
      testsupport::AdvanceClockTo(due);
      context->GetTimerList().CheckExpired();
    }
    testsupport::AdvanceClockTo(untilMs);
  }
  static void SetIdentity(CFarcallAgent& agent, const std::string& udid,
                          const std::string& customerId, const std::string& dnsHash) {
    agent.udid_ = udid;
    agent.customerId_ = customerId;
    agent.dnsHash_ = dnsHash;
  }
  static void SetSequenceNumber(CFarcallAgent& agent, uint32_t number) {
    agent.store_.Sequence() = number;
  }
  static void SetHistoryValue(CFarcallAgent& agent, const std::string& key,
                              const std::string& value) {
    agent.store_.History()[key] = value;
  }
  // Plays a module announcing its data file under `tag`.
  static void Announce(CFarcallAgent& agent, const std::string& tag, const std::string& path) {
    agent.settingsDictionary_.Set(tag, path);
  }
  // Called with the path right after each module file is read.
  static void SetModuleFileReadProbe(CFarcallAgent& agent,
                                     std::function<void(const std::string&)> probe) {
    agent.moduleFileReadProbe_ = std::move(probe);
  }
  // The agent gives its data directory up, as one that ended would: another may start on it.
  static void ReleaseDataDirectory(CFarcallAgent& agent) { agent.store_.Unlock(); }
  // Called just before a module file whose data a report holds is removed.
  static void SetRemovalProbe(CFarcallAgent& agent, platform::RemovalProbe probe) {
    agent.store_.SetRemovalProbe(std::move(probe));
  }
  // The uploader that Stop would abort now.
  static CFileUploader* CurrentUploader(CFarcallAgent& agent) {
    std::lock_guard<std::mutex> g(agent.uploaderMutex_);
    return agent.currentUploader_;
  }
  // The same without the lock, for a look from the posting thread itself (where the lock may be
  // held already).
  static CFileUploader* CurrentUploaderFromThePostingThread(CFarcallAgent& agent) {
    return agent.currentUploader_;
  }
  // What the modules inserted during the settings requests.
  static CBencodeDictionary& SettingsDictionary(CFarcallAgent& agent) {
    return agent.settingsDictionary_;
  }
};

#endif
