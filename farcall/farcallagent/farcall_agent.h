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

#include "farcall/bencode/bencode_dictionary.h"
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

  // --- configuration (agent_config.cpp)
  // Reads the XML configuration file into the service-disabled flag, customer identifier,
  // intervals and crash-report switch; a missing or malformed file is logged ('E') and the
  // values in force stay.
  void LoadSettingsFromXmlFile();

  // --- history (agent_history.cpp)
  // Adds the file's "key:value" lines to `map` (keys lowered, the last line of a key wins);
  // false (logged 'W') when the file cannot be opened or read, the map then unchanged.
  bool LoadFileToMap(const std::wstring& path, std::map<std::string, std::string>& map);
  // Start-up checks of the loaded history: a valid "last_sequence_number" (0 to 100) becomes the
  // sequence number and a valid "last_post" the collection-period start; anything else is
  // logged ('E') and the value in force stays.
  void CheckHistorySequenceNumber();
  void CheckHistoryLastPost();
  // A history written by another client version is emptied (logged 'W').
  void CheckHistoryVersion();
  // Writes the history file whole (the old one stays when that fails); false (logged) on failure.
  bool SaveHistoryFile();
  // Seconds until the task recorded under `key` is due again: 600 with no stored time, the
  // whole interval for a time in the future, else the rest of the interval but at least 600.
  int32_t GetRemainingInterval(const std::string& key, uint32_t interval);
  // Records the current time under `key` in the history map (written by the next save).
  void UpdateHistoryTime(const std::string& key);
  // The "config" file's feedback_interval and check_crash_interval replace the intervals.
  void LoadIntervalOverrides();
  const std::map<std::string, std::string>& HistoryMap() const { return historyMap_; }
  uint32_t SequenceNumber() const { return sequenceNumber_; }
  uint32_t CollectionPeriodStart() const { return collectionPeriodStart_; }
  uint32_t FeedbackInterval() const { return feedbackInterval_; }
  uint32_t CrashCheckInterval() const { return crashCheckInterval_; }
  const std::string& CustomerId() const { return customerId_; }
  bool ServiceDisabled() const { return serviceDisabled_; }
  bool CrashReportsEnabled() const { return crashReportsEnabled_; }

  // --- machine identifiers (agent_machine_ids.cpp)
  // The machine account identifier as 32 lower-case hexadecimal digits; `uid` is emptied first.
  // False (logged) when it cannot be had.
  bool GetPlatformUID(std::string& uid);
  // SHA1Hash of GetPlatformUID's text; false when either fails.
  bool GetMachineID(std::string& machineId);
  // The device's UDID (CDeviceInfo::GetUDID) as UTF-8; false (logged), `udid` unchanged, when
  // it cannot be had.
  bool GetUDID(std::string& udid);
  // SHA-1 of all of `input`'s bytes as 40 lower-case hexadecimal digits; false (logged), `digest`
  // unchanged, when a digest step fails.
  static bool SHA1Hash(const std::string& input, std::string& digest);

  // --- posting (agent_posting.cpp)
  static constexpr uint32_t kMaxReportSize = 16777216;  // bytes of a report file, 16 MiB
  enum class PostOutcome {
    kPosted,         // a server answered 2xx
    kServerFailure,  // network, TLS, 408, 429, 5xx, Stop, or a passing local failure (the
                     // report locked by another process, descriptors or memory short): worth
                     // trying again later
    kRefused,        // every server answered a 4xx that says it never takes this report
    kUnpostable,     // the file cannot be opened or read, or exceeds kMaxReportSize
    kNotAFile,       // a directory, link, FIFO, device or socket: never opened as a report
  };
  // Posts "data=" and the report file's bytes to the feedback server, then once to the fallback
  // server; true when one answered 2xx. Every failure is logged.
  bool PostDataFile(const std::wstring& path);
  // PostDataFile with the reason; `httpStatus` receives the last server's status (0 without one).
  PostOutcome PostReport(const std::wstring& path, uint32_t& httpStatus);
  // Walks the outbound directory once: posts and deletes each report, moves refused ones to the
  // rejected directory, passes over unpostable ones and staging files (platform::IsStagingName),
  // and at the first server failure ends the walk
  // and arms the post-retry timer for `retryIntervalSeconds` (0: gives up until the next scan).
  // False (logged) only when the outbound directory cannot be opened.
  bool ScanAndPostFile(uint32_t retryIntervalSeconds);
  // Where reports that a server refused for good are kept, beside the outbound directory.
  std::wstring RejectedDirectory() const { return dataDirectory_ + L"rejected/"; }
  // The uploader of the post in progress; weak, owned by the posting code. Once Stop has aborted
  // uploads, an uploader set later is aborted at once.
  void SetCurrentUploader(CFileUploader* uploader);
  void ClearCurrentUploader();
  // Aborts the request of the current uploader, if any, and every later one (from the stopping
  // thread).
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
  bool uploadsAborted_ = false;               // guarded by uploaderMutex_; set by Stop, like stop_
  friend class CFarcallAgentTestPeer;         // tests: timers and the running flag without Start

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
  CBencodeDictionary settingsDictionary_{true};  // filled by the modules, never emptied
  std::map<std::string, std::string> historyMap_;
  std::map<std::string, std::string> configMap_;
  std::map<std::string, std::vector<std::string>> moduleMap_;

  std::atomic<uint64_t> loopPasses_{0};
};

#endif
