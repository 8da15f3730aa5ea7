#include "farcall/store/data_store.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "farcall/bencode/bencode_limits.h"
#include "farcall/store/data_directory_lock.h"
#include "farcall/store/store_layout.h"
#include "farcall/version.h"
#include "hostservices/applog.h"
#include "hostservices/folders.h"
#include "hostservices/sha256.h"
#include "platform/dir_reader.h"
#include "platform/publish_file.h"
#include "platform/regular_file.h"
#include "platform/text_conversion.h"

namespace farcall {
namespace {

// The history lines after last_version_number, in the order they are written.
const char* const kSavedHistoryKeys[] = {
    // Exact keys, the unused "last_threat_report" among them: readers of the file expect each.
    "last_sequence_number", "last_post", "last_feedback", "last_crash_report", "last_threat_report",
};

// Errors that mean the file could not be created at all, as opposed to failing while written.
bool IsOpenError(int error) {
  switch (error) {
    case ENOENT: case ENOTDIR: case EISDIR: case EACCES: case EPERM: case EROFS: case ENAMETOOLONG:
    case ELOOP:
      return true;
    default:
      return false;
  }
}

std::string BaseOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string ContentSha256(const std::string& path, uint64_t limit) {
  std::string content;
  if (platform::ReadRegularFile(path, static_cast<size_t>(limit), content,
                                platform::Links::Refuse) != 0) {
    return std::string();
  }
  return tl::Sha256Hex(content.data(), content.size());
}

void DataStore::SetLayout(const std::wstring& dataDirectory) {
  directory_ = dataDirectory;
  outbound_ = directory_ + kOutboundDirectoryName + L"/";
  moduleData_ = directory_ + kModuleDataDirectoryName + L"/";
  history_ = directory_ + kHistoryFileName;
  intervalOverride_ = directory_ + kIntervalOverrideFileName;
  configuration_ = directory_ + kConfigurationFileName;
  record_.Load(DataName(kTakenRecordName), "CFarcallAgent::InitFarcallAgent");
}

std::wstring DataStore::Rejected() const { return directory_ + kRejectedDirectoryName + L"/"; }

std::string DataStore::Name(const std::wstring& path) const { return platform::WideToName(path); }

std::string DataStore::DataName(const char* file) const { return Name(directory_) + file; }

bool DataStore::Open(const char* function) {
  const std::wstring* const ordered[] = {&moduleData_, &directory_, &outbound_};
  for (const std::wstring* dir : ordered) {
    errno = 0;
    if (!tl::MakeSureDirectoryPathExists(*dir)) {
      const int error = errno != 0 ? errno : ENOTDIR;
      TL_LOG(function, 'E', "Failed to create %s Directory (%s)",
             platform::WideToUtf8(*dir).c_str(), std::strerror(error));
      return false;
    }
  }
  if (!LockDataDirectory(lock_, Name(directory_), function)) return false;
  tl::KeepModuleFilesPrivate(
      {outbound_, Rejected()},
      {history_, directory_ + platform::NameToWide(kSentLedgerName),
       directory_ + platform::NameToWide(kSentLedgerRotatedName),
       directory_ + platform::NameToWide(kTakenRecordName),
       directory_ + platform::NameToWide(kReportJournalName)});
  tl::RemoveStagingLeftovers({directory_, outbound_});
  record_.Load(DataName(kTakenRecordName), function);
  // Files moved aside first: a finished transaction forgets the files it removed.
  GiveBackMovedAside(function);
  Recover(function);
  RemoveDeliveredReports(function);
  return true;
}

bool DataStore::StillOwned(const char* function) {
  if (lost_) return false;
  if (!lock_.Held() || lock_.StillHeld(Name(directory_))) return true;
  lost_ = true;
  TL_LOG(function, 'E',
         "The data directory %s is no longer the directory this agent locked (moved, removed or "
         "replaced); the agent stops",
         platform::WideToUtf8(directory_).c_str());
  return false;
}

std::string DataStore::HistoryText() {
  // Each line's key is in the map from now on, as the file that is written holds it.
  for (const char* key : kSavedHistoryKeys) historyMap_[key];
  historyMap_["last_sequence_number"] = std::to_string(sequence_);
  return HistoryTextWith(sequence_, {});
}

std::string DataStore::HistoryTextWith(uint32_t sequence,
                                       const std::map<std::string, std::string>& changes) const {
  const auto value = [&](const std::string& key) {
    if (key == "last_sequence_number") return std::to_string(sequence);
    const auto changed = changes.find(key);
    if (changed != changes.end()) return changed->second;
    const auto it = historyMap_.find(key);
    return it == historyMap_.end() ? std::string() : it->second;
  };
  std::string content = "last_version_number:" FARCALL_BUILD_VERSION "\r\n";
  for (const char* key : kSavedHistoryKeys) {
    content += key;
    content += ':';
    content += value(key);
    content += "\r\n";
  }
  return content;
}

bool DataStore::SaveHistory() {
  static const char kFn[] = "CFarcallAgent::SaveHistoryFile";
  if (history_.empty()) {
    // Never initialised (the agent was destroyed before Start): there is no place to write to.
    // Exact text, inherited: log readers match it; keep the typo ("hostory").
    TL_LOG(kFn, 'W', "Can't open hostory file for write");
    return false;
  }
  // Published whole: a crash or a full disk leaves the previous history, never a truncated one.
  const char* call = "PublishFile";
  const int rc = platform::PublishFile(Name(history_), HistoryText(),
                                       platform::PublishMode::Replace, std::string(), &call);
  if (rc == 0) return true;
  // Exact texts, inherited: log readers match them; keep the typo ("hostory").
  const char* message =
      IsOpenError(rc) ? "Can't open hostory file for write" : "Failed to update history file";
  TL_LOG_ERRNO(kFn, 'W', call, rc, message, nullptr);
  return false;
}

bool DataStore::TakeFreeSequenceNumber(uint32_t highest) {
  // Both kinds of report share the numbers, so a number names one slot of the queue. A number
  // whose slot still holds a report (one that could not be sent yet, or one written by a run that
  // ended before its history was saved) is passed over: taking it would drop that report.
  const auto taken = [this](uint32_t n) {
    const std::wstring number = std::to_wstring(n) + kReportExtension;
    return ::access(Name(outbound_ + kFeedbackReportPrefix + number).c_str(), F_OK) == 0 ||
           ::access(Name(outbound_ + kCrashReportPrefix + number).c_str(), F_OK) == 0;
  };
  for (uint32_t tried = 0; tried < highest; ++tried) {
    if (!taken(sequence_)) return true;
    sequence_ = sequence_ >= highest ? 1 : sequence_ + 1;
  }
  return false;
}

bool DataStore::RecordSent(const SentLedgerEntry& entry) {
  return farcall::RecordSent(Name(directory_), entry);
}

bool DataStore::PassOverTakenModuleFile(const std::string& path, const char* function) {
  const TakenEntry* entry = record_.Find(TakenKind::kModuleFile, path);
  if (entry == nullptr) return false;
  // The file as it stands: the one taken when its identity, or its size and content, match.
  platform::FileIdentity now;
  const bool same =
      platform::GetFileIdentity(path, now) == 0 &&
      record_.Holds(TakenKind::kModuleFile, path, now,
                    [&] { return ContentSha256(path, bencode::kMaxFileSize); });
  std::string kept;
  const int rc = same ? platform::RemoveIfUnchanged(path, now, removalProbe_, &kept) : ESTALE;
  if (rc != 0 && rc != ESTALE && rc != EEXIST) {
    TL_LOG(function, 'W', "Can't remove %s, whose content was taken already", path.c_str());
    return true;
  }
  // Forgotten only once the removal lasts: a file a power cut brought back would be new again.
  if (rc == 0 && platform::SyncDirectory(platform::DirectoryOf(path)) != 0) return true;
  record_.Forget(TakenKind::kModuleFile, path);
  record_.Save(function);
  if (rc == EEXIST) {
    TL_LOG(function, 'E',
           "%s was replaced while it was removed; the file moved aside is kept as %s",
           path.c_str(), kept.c_str());
  }
  return rc == 0;
}

bool DataStore::DumpTaken(const std::string& path, const platform::FileIdentity& identity,
                          const ContentDigest& digest, TakenEntry& recorded) const {
  if (!record_.Holds(TakenKind::kDump, path, identity, digest)) return false;
  recorded = *record_.Find(TakenKind::kDump, path);
  recorded.identity = identity;
  return true;
}

void DataStore::EndDumpCheck(const std::vector<TakenEntry>& seen, const char* function) {
  std::vector<TakenEntry> before;
  for (const TakenEntry& entry : record_.Entries()) {
    if (entry.kind == TakenKind::kDump) before.push_back(entry);
  }
  const auto same = [&] {
    if (before.size() != seen.size()) return false;
    for (const TakenEntry& entry : seen) {
      const TakenEntry* held = record_.Find(TakenKind::kDump, entry.path);
      if (held == nullptr || !(held->identity == entry.identity) || held->sha256 != entry.sha256) {
        return false;
      }
    }
    return true;
  };
  if (record_.Established() && same()) return;
  record_.ReplaceDumps(seen);
  record_.Save(function);
}

int DataStore::BeginReport(const std::string& reportPath, std::string_view content,
                           const std::vector<TakenEntry>& dumps, const std::string& historyText,
                           const char* function) {
  return BeginReport(reportPath, std::vector<std::string_view>{content}, dumps, historyText,
                     function);
}

int DataStore::BeginReport(const std::string& reportPath,
                           const std::vector<std::string_view>& content,
                           const std::vector<TakenEntry>& dumps, const std::string& historyText,
                           const char* function) {
  intent_ = ReportIntent();
  intent_.report = reportPath;
  intent_.sha256 = tl::Sha256Hex(content);
  for (const TakenFile& file : pending_.Files()) {
    intent_.sources.push_back({TakenKind::kModuleFile, file.path, file.identity, file.sha256});
  }
  intent_.sources.insert(intent_.sources.end(), dumps.begin(), dumps.end());
  intent_.history = historyText;
  int rc = intent_.sha256.empty() ? ENOMEM : 0;
  const char* call = "SHA256";
  if (rc == 0) {
    rc = platform::PublishFile(DataName(kReportJournalName), FormatReportIntent(intent_),
                               platform::PublishMode::Replace, std::string(), &call);
  }
  if (rc != 0) {
    TL_LOG_ERRNO(function, 'E', call, rc, nullptr,
                 "The intent of report %s cannot be recorded; the report is not written",
                 reportPath.c_str());
    return rc;
  }
  open_ = true;
  return 0;
}

bool DataStore::DeleteModuleFiles(const std::vector<TakenEntry>& sources, bool byContent,
                                  const char* function) {
  bool changed = false;
  std::vector<std::string> removed;  // removed here, their directories still to sync
  for (const TakenEntry& source : sources) {
    if (source.kind != TakenKind::kModuleFile) continue;
    // A tree restored from a copy holds the file taken under a new identity: its size and content
    // tell it then.
    platform::FileIdentity identity = source.identity;
    platform::FileIdentity now;
    if (byContent && platform::GetFileIdentity(source.path, now) == 0 && !(now == identity) &&
        record_.Holds(TakenKind::kModuleFile, source.path, now,
                      [&] { return ContentSha256(source.path, bencode::kMaxFileSize); })) {
      identity = now;
    }
    std::string kept;
    const int rc = platform::RemoveIfUnchanged(source.path, identity, removalProbe_, &kept);
    if (rc == ESTALE) {
      // Its module has written a new file under the name since: that data is still to come.
      TL_LOG(function, 'W', "%s was replaced after it was read; the new file is kept",
             source.path.c_str());
    } else if (rc == EEXIST) {
      TL_LOG(function, 'E',
             "%s was replaced while it was removed; the file moved aside is kept as %s",
             source.path.c_str(), kept.c_str());
    } else if (rc != 0) {
      // Exact text, inherited: log readers match it. Its data is in a report: the record keeps
      // it, so no later cycle, in this process or after a restart, reports it again.
      TL_LOG(function, 'E', "Failed to remove %s module specific dictionary file",
             source.path.c_str());
      continue;
    }
    if (rc != 0) {
      record_.Forget(TakenKind::kModuleFile, source.path);
      changed = true;
    } else {
      removed.push_back(source.path);
    }
  }
  // Forgotten only once the removal lasts: a file a power cut brought back would be new again.
  // Each directory is synced once, after all its removals (the modules' files mostly share one).
  std::map<std::string, bool> synced;
  for (const std::string& path : removed) {
    const std::string dir = platform::DirectoryOf(path);
    auto it = synced.find(dir);
    if (it == synced.end()) it = synced.emplace(dir, platform::SyncDirectory(dir) == 0).first;
    if (!it->second) continue;
    record_.Forget(TakenKind::kModuleFile, path);
    changed = true;
  }
  return changed;
}

void DataStore::FinishReport(const char* function) {
  if (!open_) return;
  for (const TakenEntry& source : intent_.sources) record_.Add(source);
  record_.AddFinished(intent_.sha256);
  bool recorded = record_.Save(function) == 0;
  if (DeleteModuleFiles(intent_.sources, false, function)) recorded = record_.Save(function) == 0;
  // A record that could not be written keeps the journal: the next start finishes the
  // transaction from it. Its removal is synced, so that a power cut never brings back an intent
  // whose history is older than the file's.
  const std::string journal = DataName(kReportJournalName);
  if (recorded && ::unlink(journal.c_str()) == 0) platform::SyncDirectory(Name(directory_));
  pending_.ForgetAll();
  open_ = false;
}

void DataStore::AbandonReport() {
  if (!open_) return;
  ::unlink(DataName(kReportJournalName).c_str());
  open_ = false;
}

void DataStore::Recover(const char* function) {
  const std::string journal = DataName(kReportJournalName);
  std::string text;
  const int rc = platform::ReadRegularFile(journal, 1 << 20, text);
  if (rc == ENOENT) return;
  ReportIntent intent;
  if (rc != 0 || !ParseReportIntent(text, intent)) {
    TL_LOG(function, 'W', "The journal %s is not whole; it is removed (no report depends on it)",
           journal.c_str());
    if (::unlink(journal.c_str()) == 0) platform::SyncDirectory(Name(directory_));
    return;
  }
  std::string report;
  const bool published =
      platform::ReadRegularFile(intent.report, bencode::kMaxReportFileSize, report) == 0 &&
      tl::Sha256Hex(report.data(), report.size()) == intent.sha256;
  const std::set<std::string> delivered = DeliveredDigests(Name(directory_));
  if (published || delivered.count(intent.sha256) != 0 || record_.Finished(intent.sha256)) {
    for (const TakenEntry& source : intent.sources) record_.Add(source);
    record_.AddFinished(intent.sha256);
    record_.Save(function);
    const int saved =
        platform::PublishFile(Name(history_), intent.history, platform::PublishMode::Replace);
    if (saved != 0) {
      TL_LOG_ERRNO(function, 'W', "PublishFile", saved, "Failed to update history file", nullptr);
    }
    if (DeleteModuleFiles(intent.sources, true, function)) record_.Save(function);
    TL_LOG(function, 'I',
           "Report %s was written by an agent that ended before it finished; its sources are "
           "now recorded as taken",
           intent.report.c_str());
  } else {
    TL_LOG(function, 'I',
           "Report %s was not written by an agent that ended first; its data stays at its sources",
           intent.report.c_str());
  }
  if (::unlink(journal.c_str()) == 0) platform::SyncDirectory(Name(directory_));
}

void DataStore::GiveBackMovedAside(const char* function) {
  for (const TakenEntry& entry : std::vector<TakenEntry>(record_.Entries())) {
    if (entry.kind != TakenKind::kModuleFile) continue;
    const std::string dir = platform::DirectoryOf(entry.path);
    const std::string base = BaseOf(entry.path);
    platform::DirReader reader;
    if (reader.Open(dir) != 0) continue;
    std::vector<std::string> asides;
    for (std::string name; reader.Next(name);) {
      if (platform::IsTakenAsideOf(name, base)) asides.push_back(dir + "/" + name);
    }
    for (const std::string& aside : asides) {
      platform::FileIdentity identity;
      if (platform::GetFileIdentity(aside, identity) == 0 && identity == entry.identity) {
        // The file taken, its removal cut short: its data is in a report.
        if (::unlink(aside.c_str()) == 0) continue;
      }
      if (::renameat2(AT_FDCWD, aside.c_str(), AT_FDCWD, entry.path.c_str(), RENAME_NOREPLACE) ==
          0) {
        TL_LOG(function, 'W', "%s, moved aside by a removal that did not finish, is back",
               entry.path.c_str());
      } else {
        TL_LOG_ERRNO(function, 'E', "renameat2", errno, nullptr,
                     "%s, moved aside by a removal that did not finish, cannot go back; it is "
                     "kept as %s",
                     entry.path.c_str(), aside.c_str());
      }
    }
  }
}

void DataStore::RemoveDeliveredReports(const char* function) {
  const std::set<std::string> delivered = DeliveredDigests(Name(directory_));
  if (delivered.empty()) return;
  const std::string outbound = Name(outbound_);
  platform::DirReader reader;
  if (reader.Open(outbound) != 0) return;
  std::vector<std::string> names;
  for (std::string name; reader.Next(name);) {
    if (name != "." && name != ".." && !platform::IsStagingName(name)) names.push_back(name);
  }
  bool removed = false;
  for (const std::string& name : names) {
    std::string content;
    if (platform::ReadRegularFile(outbound + name, bencode::kMaxReportFileSize, content,
                                  platform::Links::Refuse) != 0 ||
        delivered.count(tl::Sha256Hex(content.data(), content.size())) == 0) {
      continue;
    }
    if (::unlink((outbound + name).c_str()) != 0) continue;
    removed = true;
    TL_LOG(function, 'I',
           "Report %s was delivered already (the ledger holds its digest); removed, not posted "
           "again",
           (outbound + name).c_str());
  }
  if (removed) platform::SyncDirectory(outbound);
}

}  // namespace farcall
