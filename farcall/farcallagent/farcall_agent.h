// CFarcallAgent: all state of the feedback service, run on the one thread that the host lends to
// StartService. Its work happens in timer callbacks on that thread; each concern lives in a source
// file of its own in this folder:
//   agent_lifecycle.cpp  construction, destruction, Start, Stop, the event callback
//   agent_loop.cpp       the wait-and-dispatch loop
//   agent_timers.cpp     what each timer does when it fires
//   agent_init.cpp       initialisation: directory layout and start-up state
//   agent_payload.cpp    the report payload: its three levels and their refresh
//   agent_os_details.cpp the operating-system details of every report
//   agent_module_data.cpp  one module's data file into the payload
//   agent_collection.cpp the collection cycle and the report writer
//   agent_crash_reports.cpp  new crash dumps into reports of their own
//   agent_config.cpp     the XML configuration file
//   agent_history.cpp    the history and interval-override files
//   agent_posting.cpp    posting stored reports; the current uploader
//   agent_machine_ids.cpp  machine identifier and UDID
// Its policy (intervals, retries) is agent_policy.h; the module tables collected_keys.h. What it
// keeps in its data directory (the queue, the history, the ledger, the record of what it took, the
// lock) is the store's: farcall/store/data_store.h, reached through store_.
//
// Thread rule: everything runs on the loop's thread, unlocked, except what Stop touches from the
// stopping thread: the stop and running flags (atomics), the wake-up event (SetEvent is
// thread-safe) and the current uploader, which is set, cleared and aborted only under
// uploaderMutex_.
#ifndef FARCALL_FARCALL_AGENT_H
#define FARCALL_FARCALL_AGENT_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "farcall/bencode/bencode_dictionary.h"
#include "farcall/bencode/bencode_limits.h"
#include "farcall/bencode/bencode_list.h"
#include "farcall/farcallagent/agent_policy.h"
#include "farcall/farcallagent/delivery_bookkeeping.h"
#include "farcall/store/data_store.h"
#include "farcall/farcallagent/module_settings_source.h"
#include "platform/file_identity.h"
#include "hostservices/event.h"
#include "hostservices/execution_context.h"
#include "hostservices/settings.h"
#include "hostservices/timer.h"

class CFileUploader;

class CFarcallAgent : public tl::ITimerCB, public tl::IEventCB {
 public:
  static constexpr uint32_t kContextInstance = 3;
  static constexpr uint32_t kWakeupEventId = 1;
  static constexpr uint32_t kStarterTimerId = 2;
  static constexpr uint32_t kCollectionTimerId = 3;
  static constexpr uint32_t kCrashCheckTimerId = 4;
  static constexpr uint32_t kPostRetryTimerId = 5;
  static constexpr uint32_t kStarterDelayMs = farcall::kStarterDelayMs;
  static constexpr uint32_t kDefaultLoopWaitMs = farcall::kDefaultLoopWaitMs;

  // `status` receives 0 or the code of the step that failed; `modules` (weak, may be null: the
  // modules are then never asked) gives the host's settings callback. The host settings are
  // read here, once (settings.h says which are read again where used).
  CFarcallAgent(uint32_t& status, const IModuleSettingsSource* modules);
  ~CFarcallAgent() override;
  CFarcallAgent(const CFarcallAgent&) = delete;
  CFarcallAgent& operator=(const CFarcallAgent&) = delete;

  // Runs the service on the calling thread until Stop; false when it refused to start or the loop
  // failed (logged).
  bool Start();
  // From any thread: true when the stop was signalled; false when not running. With
  // `keepUntilStart` (the host's StartService has been called) a stop that comes before Start has
  // set the running flag is kept: Start then ends as soon as its loop would begin.
  bool Stop(bool keepUntilStart = false);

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
  // false (logged 'W') when the file cannot be opened or read, the map then unchanged, and
  // `error`, when given, receives the errno of the failure.
  bool LoadFileToMap(const std::wstring& path, std::map<std::string, std::string>& map,
                     int* error = nullptr);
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
  const std::map<std::string, std::string>& HistoryMap() const { return store_.History(); }
  uint32_t SequenceNumber() const { return store_.Sequence(); }
  uint32_t CollectionPeriodStart() const { return collectionPeriodStart_; }
  uint32_t FeedbackInterval() const { return feedbackInterval_; }
  uint32_t CrashCheckInterval() const { return crashCheckInterval_; }
  const std::string& CustomerId() const { return customerId_; }
  bool ServiceDisabled() const { return serviceDisabled_; }
  bool CrashReportsEnabled() const { return crashReportsEnabled_; }

  // --- payload (agent_payload.cpp, agent_os_details.cpp)
  // Discards the payload and builds it again: [7, machine id, 3, [period start, period end,
  // level 3]]. False (logged) when a step fails. A rebuild keeps the period's start (the next
  // report still covers the time since the last one) and, when level 3 cannot be had, keeps the
  // previous payload whole; a payload left incomplete all the same is never written as a report
  // (UpdateLevel2Payload refuses it) until a build succeeds.
  bool InitFarcallPayload();
  bool BuildLevel1Payload(CBencodeList& list);
  bool BuildLevel2Payload(CBencodeList& list);
  bool BuildLevel3Payload(CBencodeDictionary& dictionary);
  // Moves the report period on: item 0 becomes the period start, item 1 and the period start the
  // current time. False (logged) when level 2 lacks that shape or the payload is incomplete.
  bool UpdateLevel2Payload(CBencodeList& list);
  // The "OSDetails" dictionary; false (logged) when a value cannot be had or inserted.
  bool InsertOSDetails(CBencodeDictionary& dictionary);
  CBencodeList& Payload() { return payload_; }
  // "QualityImprovementData" of the payload, weak; null while no build has made it.
  CBencodeDictionary* QualityData() const { return qualityData_; }
  const std::string& MachineId() const { return machineId_; }
  const std::string& Udid() const { return udid_; }
  const std::string& DnsHash() const { return dnsHash_; }

  // --- module data (agent_module_data.cpp)
  static constexpr int kModuleDataHeld = -2;  // a data file could not be opened: try again later
  // Reads the module's data files (named in the settings dictionary under `tags`) into
  // `moduleData` under `moduleName`: 0 (also when no file is named), -2 when a file cannot be
  // opened, -1 when it cannot be read whole or inserted, -3 when it is too large or malformed.
  // A file read is deleted only once a report holding its data has been written.
  int GetModuleData(const std::string& moduleName, const std::vector<std::string>& tags,
                    CBencodeDictionary& moduleData);

  // --- collection cycle and report files (agent_collection.cpp)
  static constexpr uint32_t kHighestSequenceNumber = 100;
  static constexpr uint32_t kCollectionRetryDelayMs = farcall::kCollectionRetryDelayMs;
  // Puts the seven modules that report data into the module map.
  void FillModuleMap();
  // One pass of a collection cycle; `retryScheduled` tells whether a retry pass was armed instead
  // of writing the report. False (logged) when the pass failed.
  bool CollectFarcallDataAndSend(bool& retryScheduled);
  // Writes the payload as `pathPrefix` + sequence number + ".cef", empties the quality data,
  // advances the sequence number and saves the history. The number is the first from the sequence
  // number on whose slot holds no waiting report of either kind. False (logged) when no file was
  // written: every number is taken (no waiting report ever gives way), the report would be larger
  // than kMaxReportSize, or the write failed; the data's module files then stay for a later cycle.
  // A part of the payload made while it is written that cannot be made (a produced string: its
  // maker logs why) leaves the payload and its period as they were, for the caller to take it out.
  // Without `saveHistory` the caller saves it (once for all its reports).
  bool CreateBencodeFile(const std::wstring& pathPrefix, bool saveHistory = true);
  // Moves the sequence number on to the first number whose slot holds no waiting report; false
  // when all of them hold one.
  bool TakeFreeSequenceNumber();
  // GetModuleData into `moduleData`, kept within what a report can post: when the module's data
  // would make the report larger than kMaxReportSize, the report so far is written and the
  // module's data starts a further report of the cycle (`moduleData` then names that report's
  // dictionary, null when it cannot be had: logged); a module's data that does not fit even alone
  // is left out, its files kept. `reportLength` is the payload's encoded length as it stands
  // (walked once by the caller), kept up to date here.
  // Data that fits no report is left out before any report is written for it, and files of
  // several tags that fit no report together go each in a report of its own. Every report of a
  // cycle covers the cycle's period.
  int TakeModuleDataWithinBound(const std::string& moduleName, const std::vector<std::string>& tags,
                                CBencodeDictionary*& moduleData, size_t& reportLength);
  // Places one entry (`entryLength` bytes) under `moduleName`, by the rules above; `what` names it
  // in the log lines. `files` are its module files, pending once the entry is in.
  void PlaceModuleEntry(const std::string& what, const std::string& moduleName,
                        std::unique_ptr<CBencode> entry, size_t entryLength,
                        const std::vector<farcall::TakenFile>& files,
                        CBencodeDictionary*& moduleData, size_t& reportLength);
  // Writes the report so far and makes `moduleData` the further report's (null when it cannot be
  // had: logged), `reportLength` its length; `what` names the data that starts it in the log.
  void StartFurtherReport(const std::string& what, CBencodeDictionary*& moduleData,
                          size_t& reportLength);
  // The most the module's entry can take of a report, from the sizes of its announced files; 0
  // when that cannot be told before they are read (a tag unannounced, a file beyond the bound).
  size_t AnnouncedEntryBound(const std::string& moduleName, const std::vector<std::string>& tags);
  // The report's length with "ModuleData" emptied; whether an entry fits beside a report's length.
  static size_t EmptyReportLength(CBencodeDictionary& moduleData, size_t reportLength);
  static bool FitsInReport(size_t reportLength, size_t entryLength);
  const std::map<std::string, std::vector<std::string>>& ModuleMap() const { return moduleMap_; }
  uint32_t CollectionRetries() const { return collectionRetries_; }

  // --- crash reports (agent_crash_reports.cpp)
  static constexpr uint32_t kMaxDumpSize = 16777216;  // bytes of a dump, 16 MiB
  // Searches every module's crash-dump patterns and writes a report for each dump that the store's
  // record does not hold as reported (before the first check with a record: each created since
  // the last check that wrote one), records what it found, saves the check's time in the history,
  // then posts. A dump skipped (held by its module, changed while read, no free number) stays out
  // of the record: later checks, after a restart too, try it again. False (logged) only when that
  // posting fails.
  bool CheckCrashDumps();
  // One pattern of `moduleName`'s ("/" or "\" as its separator): true when a crash report was
  // written for a dump it matches. With every number taken it posts the queue once per check;
  // dumps that still find none wait for a later check.
  bool CheckCrashDumps(const std::string& pattern, const std::string& moduleName);
  // The file's creation time in Unix seconds (low 32 bits); false (logged) when it cannot be had.
  bool GetFileCreationTime(const std::wstring& path, uint32_t& creationTime);
  // The dump in base64 under "CrashReports"/`moduleName`/"CrashData", written as a crash report;
  // false (logged) when the dump cannot be read whole, is too large, or no report was written.
  bool SaveCrashReportToDataFile(const std::wstring& path, const std::string& moduleName);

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
  static constexpr uint32_t kMaxReportSize = bencode::kMaxReportFileSize;  // bytes of a report file
  enum class PostOutcome {
    kPosted,         // a server answered 2xx
    kServerFailure,  // network, TLS, 408, 429, 5xx, Stop, or a passing local failure (the
                     // report locked by another process, descriptors or memory short): worth
                     // trying again later
    kRefused,        // every server answered a 4xx that says it never takes this report
    kUnpostable,     // the file cannot be opened or read, or exceeds kMaxReportSize
    kNotAFile,       // a directory, link, FIFO, device or socket: never opened as a report
    kTimedOut,       // a server took the body but its answer outlasted TL_HTTP_DEADLINE_MS: tried
                     // again later, without holding back the reports behind it
    kAnsweredEarly,  // a server answered 2xx before it had the whole body: no delivery; tried
                     // again later, without holding back the reports behind it
  };
  // Posts "data=" and the report file's bytes to the feedback server, then once to the fallback
  // server (unless TL_FEEDBACK_FALLBACK_URL, as read at construction, is "none"); true when one
  // answered 2xx. Every failure is logged.
  bool PostDataFile(const std::wstring& path);
  // What the ledger of sent reports keeps of a post that a server answered for good.
  struct AnsweredPost {
    std::wstring server;  // the URL of the server whose answer decided
    uint64_t size = 0;    // the report file's bytes
    std::string sha256;   // their digest in hexadecimal; empty when it could not be computed
    // or is still to be taken from `unhashed` (off the posting thread)
    farcall::UnhashedReport unhashed;
  };
  // The uploaders of one walk of the outbound directory, one a server URL, so that its posts to
  // a server share one connection (agent_posting.cpp).
  struct PostingPass;
  // PostDataFile with the reason; `httpStatus` receives the last server's status (0 without one),
  // and `answered`, when given, the deciding post of a kPosted or kRefused outcome. With `pass`
  // the posts use its uploaders; without, a fresh one each.
  PostOutcome PostReport(const std::wstring& path, uint32_t& httpStatus,
                         AnsweredPost* answered = nullptr, PostingPass* pass = nullptr);
  // Walks the outbound directory once: posts and deletes each report, moves refused ones to the
  // rejected directory, passes over unpostable ones and staging files (platform::IsStagingName),
  // and at the first server failure ends the walk
  // and arms the post-retry timer for `retryIntervalSeconds` (0: gives up until the next scan).
  // Each delivered or refused report gets a line in the ledger (sent_ledger.h). With
  // TL_FEEDBACK_HOLD on (read at every walk: an administrator may hold a running service),
  // nothing is posted: the walk only logs how many reports it holds.
  // A report a server acknowledged but that could not be deleted is never posted again by this
  // process while its name holds that file: later walks only try the deletion again.
  // False (logged) only when the outbound directory cannot be opened.
  bool ScanAndPostFile(uint32_t retryIntervalSeconds);
  // Where reports that a server refused for good are kept, beside the outbound directory.
  std::wstring RejectedDirectory() const;
  // The uploader of the post in progress; weak, owned by the posting code. Once Stop has aborted
  // uploads, an uploader set later is aborted at once.
  void SetCurrentUploader(CFileUploader* uploader);
  void ClearCurrentUploader();
  // Aborts the request of the current uploader, if any, and every later one (from the stopping
  // thread).
  void AbortCurrentUpload();

  // --- accessors for tests and benchmarks (the agent's parts reach the store itself)
  const std::wstring& OutboundDirectory() const { return store_.Outbound(); }
  bool StopRequested() const { return stop_.load(); }

 private:
  bool RunLoop();  // agent_loop.cpp
  // The four timers as a start arms them: collection and crash check when due by the history,
  // the starter after five minutes, the post retry unarmed. False (logged) when one fails.
  bool StartTimers();
  bool CreateAndStartTimer(std::unique_ptr<tl::CTimer>& timer, uint32_t id, const char* label,
                           bool start, uint32_t milliseconds);
  // The 'W' line of a new report of `kind` (its file name prefix) that finds every number taken;
  // written by `fn`. agent_collection.cpp
  void LogQueueFull(const char* fn, const std::wstring& kind) const;
  // The cycle's feedback report of the payload as it stands, its time in the history first;
  // false (logged) when it was not written. agent_collection.cpp
  bool WriteFeedbackReport();

  std::unique_ptr<tl::CCEvent> wakeupEvent_;
  std::unique_ptr<tl::CTimer> starterTimer_;
  std::unique_ptr<tl::CTimer> collectionTimer_;
  std::unique_ptr<tl::CTimer> crashCheckTimer_;
  std::unique_ptr<tl::CTimer> postRetryTimer_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> running_{false};
  const IModuleSettingsSource* modules_;  // weak: the plug-in, which owns this agent
  const tl::HostSettings hostSettings_;   // the environment at construction
  tl::CExecutionContext* executionContext_ = nullptr;      // one reference, released by the destructor

  std::mutex uploaderMutex_;
  CFileUploader* currentUploader_ = nullptr;  // weak, guarded by uploaderMutex_
  bool uploadsAborted_ = false;               // guarded by uploaderMutex_; set by Stop, like stop_
  friend class CFarcallAgentTestPeer;         // tests: timers and the running flag without Start

  farcall::DataStore store_;  // the data directory; its lock held from initialisation on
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
  uint32_t feedbackInterval_ = farcall::kDefaultFeedbackIntervalSeconds;
  uint32_t crashCheckInterval_ = farcall::kDefaultCrashCheckIntervalSeconds;
  uint32_t postRetries_ = 0;
  uint32_t collectionPeriodStart_ = 0;
  uint32_t collectionRetries_ = farcall::kCollectionRetries;
  CBencodeDictionary settingsDictionary_{true};  // filled by the modules, never emptied
  std::map<std::string, std::string> configMap_;
  std::map<std::string, std::vector<std::string>> moduleMap_;

  CBencodeList payload_{false};
  CBencodeDictionary* qualityData_ = nullptr;  // weak, into payload_; null until built
  std::string localeWarning_;  // the missing locale last warned about: one 'W' line, not one a build
  bool payloadWhole_ = false;  // the last build ran to its end: the payload carries its identity
  // The history in memory stands for the file: it was loaded (or there was none), or a disabled
  // service starts it afresh. Until then the destructor leaves the file as it is.
  bool historyMayBeSaved_ = false;
  bool fullQueuePostFailed_ = false;  // this check posted a full queue and it stayed full
  // The check in progress: its "last_crash_report" as it began, the dumps found reported (or
  // judged reported by that time), and the dump whose report is being written.
  uint32_t checkSince_ = 0;
  bool inCheck_ = false;
  std::vector<farcall::TakenEntry> checkSeen_;
  std::vector<farcall::TakenEntry> reportDumps_;
  struct LoadedModuleFile {
    bool announced = false;
    bool identified = false;
    farcall::TakenFile consumed;
    std::unique_ptr<CBencode> data;  // a dictionary, as a tree or kept as its text
  };
  // The data is kept as its text (bencode_text.h) when it is in the writer's form, as a tree if not.
  // `level` is where the file's dictionary sits in the report (module_data_file.h).
  int LoadModuleFile(const std::string& tag, int level, LoadedModuleFile& file);
  // Module files that could not be opened in this cycle: each named with its reason once a cycle.
  std::set<std::string> unopenedModuleFiles_;
  void LogUnopenedModuleFile(const std::string& path, const std::string& reason);
  // Whether a module of several tags announces a file under each; when only some are, one 'W'
  // line names the missing ones.
  bool AnnouncesEveryTag(const std::string& moduleName, const std::vector<std::string>& tags);
  // Tests only: called with the path right after a module file has been read.
  std::function<void(const std::string&)> moduleFileReadProbe_;
  // The tunnel module's "Network"/"TrustedInterface"/"DNSDomain" gives the DNS hash, and the
  // network details then leave the report. `tunnelData` is a dictionary, as a tree or its text.
  void TakeDnsHash(CBencode& tunnelData);
  // The hash from the tree's network entry when it holds the domain: whether the entry goes.
  bool TakeDnsHashFrom(CBencodeDictionary& tunnelData);

  std::atomic<uint64_t> loopPasses_{0};
};

#endif
