// DataStore: the data directory and its one owner. It keeps the layout and names, the lock, the
// report queue (numbers, the reports acknowledged but not deleted), the history, the ledger of
// sent reports and the durable record of what was taken from outside (taken_record.h), and makes
// every change of more than one step a transaction: a report's intent (its digest, the sources it
// consumes, the history it moves) is synced in the journal (report_journal.h) before the report
// gets its name, and a start finishes or undoes what the journal holds.
//
// Thread rule: the agent's loop thread only.
#ifndef FARCALL_STORE_DATA_STORE_H
#define FARCALL_STORE_DATA_STORE_H

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "farcall/store/file_bookkeeping.h"
#include "farcall/store/report_journal.h"
#include "farcall/store/sent_ledger.h"
#include "farcall/store/taken_record.h"
#include "platform/directory_lock.h"
#include "platform/file_identity.h"

namespace farcall {

// The SHA-256 of the regular file `path` (a link not followed) up to `limit` bytes; empty when it
// cannot be read whole.
std::string ContentSha256(const std::string& path, uint64_t limit);

class DataStore {
 public:
  // --- layout
  // The paths under `dataDirectory` (with its trailing separator); nothing is touched.
  void SetLayout(const std::wstring& dataDirectory);
  // Makes the directories, takes the lock, keeps the files private, clears staging leftovers and
  // recovers: the journal's transaction finished or undone, files moved aside by an interrupted
  // removal given back, waiting reports the ledger holds as delivered removed. False, with one
  // 'E' line under `function`, when a directory cannot be made or another agent holds the lock.
  bool Open(const char* function);
  // True while the lock still holds the directory that the data directory's name reaches. Once it
  // does not (the directory was renamed, removed or replaced), one 'E' line under `function`, and
  // false from then on: the agent stops.
  bool StillOwned(const char* function);
  bool Locked() const { return lock_.Held(); }
  // Gives the lock up (tests: a restart within one process).
  void Unlock() { lock_.Release(); }

  const std::wstring& Directory() const { return directory_; }
  const std::wstring& Outbound() const { return outbound_; }
  const std::wstring& ModuleDataDirectory() const { return moduleData_; }
  const std::wstring& HistoryPath() const { return history_; }
  const std::wstring& IntervalOverridePath() const { return intervalOverride_; }
  const std::wstring& ConfigurationPath() const { return configuration_; }
  std::wstring Rejected() const;

  // --- history: the six lines of "history"; extra state lives in the record, never there
  std::map<std::string, std::string>& History() { return historyMap_; }
  const std::map<std::string, std::string>& History() const { return historyMap_; }
  uint32_t& Sequence() { return sequence_; }
  uint32_t Sequence() const { return sequence_; }
  // The history file's text as SaveHistory would write it.
  std::string HistoryText();
  // The text the history would have with `sequence` and the values of `changes` (keys lowered).
  std::string HistoryTextWith(uint32_t sequence,
                              const std::map<std::string, std::string>& changes) const;
  // Writes the history file whole (the old one stays when that fails); false (logged under
  // "CFarcallAgent::SaveHistoryFile") on failure.
  bool SaveHistory();

  // --- queue
  // Moves the sequence number on to the first number from it whose slot holds no waiting report
  // of either kind; false when all `highest` hold one.
  bool TakeFreeSequenceNumber(uint32_t highest);
  // Reports a server acknowledged whose deletion failed: never posted again while their name
  // holds that file.
  UndeletedFiles& Acknowledged() { return acknowledged_; }
  // Appends the outcome to the ledger (sent_ledger.h); false logged.
  bool RecordSent(const SentLedgerEntry& entry);

  // --- sources
  // The module files whose data is in the payload but in no written report yet.
  PendingModuleFiles& Pending() { return pending_; }
  // True when the module file `path` is recorded as taken and its name still holds that file: its
  // content is in a report already. Its deletion is tried again (a warning under `function` when
  // it fails again); once deleted, or replaced by a new file, it is forgotten.
  bool PassOverTakenModuleFile(const std::string& path, const char* function);
  // True when the dump `path` with `identity` (or, `digest` asked only then, its content) has been
  // reported or found reported already; `recorded` then receives its entry as it stands now.
  bool DumpTaken(const std::string& path, const platform::FileIdentity& identity,
                 const ContentDigest& digest, TakenEntry& recorded) const;
  // True once a crash check has run with the record: a dump it does not hold is new, whatever its
  // time says.
  bool DumpsEstablished() const { return record_.Established(); }
  // The end of a crash check: `seen` are the dumps present that were reported or found reported;
  // the record keeps those and the ones this check's reports consumed.
  void EndDumpCheck(const std::vector<TakenEntry>& seen, const char* function);

  // --- the report transaction
  // The intent of publishing `content` as `reportPath`, consuming the pending module files and
  // `dumps`, the history moving to `historyText`: written and synced before the report gets its
  // name. 0 or an errno (logged under `function`); the report must not be published then.
  int BeginReport(const std::string& reportPath, std::string_view content,
                  const std::vector<TakenEntry>& dumps, const std::string& historyText,
                  const char* function);
  // The same for a report whose content is in pieces, written one after the other.
  int BeginReport(const std::string& reportPath, const std::vector<std::string_view>& content,
                  const std::vector<TakenEntry>& dumps, const std::string& historyText,
                  const char* function);
  // The report has its name: its sources are recorded as taken, the module files deleted (one
  // that cannot be is kept in the record and never taken again), the journal removed. The history
  // is the caller's to save. Logged under `function`.
  void FinishReport(const char* function);
  // The report was not published: the intent goes, nothing was consumed; the pending module files
  // stay for a later cycle.
  void AbandonReport();
  // True while a transaction is open (between BeginReport and FinishReport or AbandonReport).
  bool InTransaction() const { return open_; }

  // Tests: called just before a consumed module file is removed.
  void SetRemovalProbe(platform::RemovalProbe probe) { removalProbe_ = std::move(probe); }

 private:
  std::string Name(const std::wstring& path) const;
  std::string DataName(const char* file) const;
  void Recover(const char* function);
  void GiveBackMovedAside(const char* function);
  void RemoveDeliveredReports(const char* function);
  // Deletes the module files among `sources` still as taken (`byContent`: or holding the content
  // taken under another identity); answers whether the record changed.
  bool DeleteModuleFiles(const std::vector<TakenEntry>& sources, bool byContent,
                         const char* function);

  platform::DirectoryLock lock_;
  bool lost_ = false;
  std::wstring directory_;
  std::wstring outbound_;
  std::wstring moduleData_;
  std::wstring history_;
  std::wstring intervalOverride_;
  std::wstring configuration_;

  std::map<std::string, std::string> historyMap_;
  uint32_t sequence_ = 1;
  UndeletedFiles acknowledged_;
  PendingModuleFiles pending_;
  TakenRecord record_;
  ReportIntent intent_;  // of the open transaction
  bool open_ = false;
  platform::RemovalProbe removalProbe_;
};

}  // namespace farcall

#endif
