// Reaches into an agent that has not been started, for tests of its parts: the directory layout
// and the post-retry timer that Start would make, and the running flag that Stop looks at.
#ifndef TESTS_FARCALL_AGENT_TEST_PEER_H
#define TESTS_FARCALL_AGENT_TEST_PEER_H

#include <mutex>
#include <string>

#include "farcall/farcallagent/farcall_agent.h"
#include "platform/dir_reader.h"
#include "platform/text_conversion.h"

class CFarcallAgentTestPeer {
 public:
  // Lays out `dataDirectory` (ending in '/') with its outbound directory, and makes the
  // post-retry timer on the agent's timer list, unarmed. False when either fails.
  static bool PrepareForScan(CFarcallAgent& agent, const std::string& dataDirectory) {
    agent.dataDirectory_ = platform::Utf8ToWide(dataDirectory);
    agent.outboundDirectory_ = agent.dataDirectory_ + L"outbound/";
    return platform::MakeDirectories(dataDirectory + "outbound") &&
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
