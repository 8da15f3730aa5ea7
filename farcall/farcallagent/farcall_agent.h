// CFarcallAgent: all state of the feedback service, run on the one thread that the host lends to
// StartService. Its work happens in timer callbacks on that thread; each concern lives in a source
// file of its own in this folder:
//   agent_lifecycle.cpp  construction, destruction, Start, Stop, the event callback
//   agent_loop.cpp       the wait-and-dispatch loop
//   agent_timers.cpp     what each timer does when it fires
//   agent_init.cpp       initialisation: directory layout and start-up state
//   agent_config.cpp     the XML configuration file
//   agent_history.cpp    the history and interval-override files
//   agent_posting.cpp    posting stored reports; the current uploader
//   agent_machine_ids.cpp  machine identifier and UDID
//
// Thread rule: everything runs on the loop's thread, unlocked, except what Stop touches from the
// stopping thread: the stop and running flags (atomics), the wake-up event (SetEvent is
// thread-safe) and the current uploader, which is set, cleared and aborted only under
// uploaderMutex_.
#ifndef FARCALL_FARCALL_AGENT_H
#define FARCALL_FARCALL_AGENT_H

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hostservices/event.h"
#include "hostservices/execution_context.h"
#include "hostservices/timer.h"

class CFarcallPlugin;
class CFileUploader;

class CFarcallAgent : public tl::ITimerCB, public tl::IEventCB {
 public:
  static constexpr uint32_t kContextInstance = 3;
  static constexpr uint32_t kWakeupEventId = 1;
  static constexpr uint32_t kStarterTimerId = 2;
  static constexpr uint32_t kCollectionTimerId = 3;
  static constexpr uint32_t kCrashCheckTimerId = 4;
  static constexpr uint32_t kPostRetryTimerId = 5;
  static constexpr uint32_t kStarterDelayMs = 300000;
  static constexpr uint32_t kDefaultLoopWaitMs = 86400;

  // `status` receives 0 or the code of the step that failed; `plugin` is weak.
  CFarcallAgent(uint32_t& status, CFarcallPlugin* plugin);
  ~CFarcallAgent() override;
  CFarcallAgent(const CFarcallAgent&) = delete;
  CFarcallAgent& operator=(const CFarcallAgent&) = delete;

  // Runs the service on the calling thread until Stop; false when it refused to start or the loop
  // failed (logged).
  bool Start();
  // From any thread: true when the stop was signalled; false when not running.
  bool Stop();

  void OnTimerExpired(void* context, uint32_t timerId) override;
  void OnEventSignaled(void* context, uint32_t eventId) override;

  // Passes of the loop so far (each wait and expiry check is one pass).
  uint64_t LoopPasses() const { return loopPasses_.load(); }
  bool IsRunning() const { return running_.load(); }

  // --- initialisation (agent_init.cpp)
  bool InitFarcallAgent();

  // --- history (agent_history.cpp)
  // Writes the history file; false (logged) when it cannot.
  bool SaveHistoryFile();
  // Seconds until the task recorded under `key` is due again, at least 600.
  uint32_t GetRemainingInterval(const std::string& key, uint32_t interval);
  // Records the current time under `key` in the history map (written by the next save).
  void UpdateHistoryTime(const std::string& key);

  // --- posting (agent_posting.cpp)
  // The uploader of the post in progress; weak, owned by the posting code.
  void SetCurrentUploader(CFileUploader* uploader);
  void ClearCurrentUploader();
  // Aborts the request of the current uploader, if any (from the stopping thread).
  void AbortCurrentUpload();

  // --- accessors for the agent's parts and tests
  const std::wstring& DataDirectory() const { return dataDirectory_; }
  const std::wstring& OutboundDirectory() const { return outboundDirectory_; }
  const std::wstring& HistoryFilePath() const { return historyFilePath_; }
  const std::wstring& ConfigFilePath() const { return configFilePath_; }
  const std::wstring& ConfigurationFilePath() const { return configurationFilePath_; }
  bool StopRequested() const { return stop_.load(); }

 private:
  bool RunLoop();  // agent_loop.cpp
  bool CreateAndStartTimer(std::unique_ptr<tl::CTimer>& timer, uint32_t id, const char* label,
                           bool start, uint32_t milliseconds);

  std::unique_ptr<tl::CCEvent> wakeupEvent_;
  std::unique_ptr<tl::CTimer> starterTimer_;
  std::unique_ptr<tl::CTimer> collectionTimer_;
  std::unique_ptr<tl::CTimer> crashCheckTimer_;
  std::unique_ptr<tl::CTimer> postRetryTimer_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> running_{false};
  CFarcallPlugin* plugin_;                                 // weak: owns this agent
  tl::CExecutionContext* executionContext_ = nullptr;      // one reference, released by the destructor

  std::mutex uploaderMutex_;
  CFileUploader* currentUploader_ = nullptr;  // weak, guarded by uploaderMutex_

  std::wstring dataDirectory_;
  std::wstring outboundDirectory_;
  std::wstring historyFilePath_;
  std::wstring configFilePath_;
  std::wstring configurationFilePath_;
  std::wstring feedbackServerUrl_;
  std::wstring trustedServerThumbprint_;
  std::string machineId_;
  std::string udid_;
  std::string customerId_ = "release";
  std::string dnsHash_;
  bool serviceDisabled_ = false;
  bool crashReportsEnabled_ = false;
  bool compressionEnabled_ = false;
  uint32_t serverPort_ = 443;
  uint32_t feedbackInterval_ = 2592000;   // seconds: 30 days
  uint32_t crashCheckInterval_ = 86400;   // seconds: 1 day
  uint32_t sequenceNumber_ = 1;
  uint32_t postRetries_ = 0;
  uint32_t collectionPeriodStart_ = 0;
  uint32_t collectionRetries_ = 4;
  std::map<std::string, std::string> historyMap_;
  std::map<std::string, std::string> configMap_;
  std::map<std::string, std::vector<std::string>> moduleMap_;

  std::atomic<uint64_t> loopPasses_{0};
};

#endif
