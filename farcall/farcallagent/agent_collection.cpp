// The collection cycle (module data into the payload, one report file, then posting) and the
// report writer that feedback and crash reports share.
#include <sys/stat.h>

#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "farcall/bencode/bencode_length.h"
#include "farcall/bencode/bencode_limits.h"
#include "farcall/bencode/bencode_stream.h"
#include "farcall/moduledata/collected_keys.h"
#include "farcall/farcallagent/farcall_agent.h"
#include "hostservices/applog.h"
#include "hostservices/clock.h"
#include "hostservices/status_codes.h"
#include "platform/text_conversion.h"

namespace {

using farcall::kCollectionRetries;
using farcall::kCrashReportPrefix;
using farcall::kFeedbackReportPrefix;
using farcall::kPostRetriesAfterReport;
using farcall::kPostRetryIntervalSeconds;
using farcall::kReportExtension;

// Bytes of `value`'s entry under `key` within a dictionary's text.
size_t EntryLength(const std::string& key, const CBencode& value) {
  return std::to_string(key.size()).size() + 1 + key.size() + EncodedLength(value);
}

}  // namespace

void CFarcallAgent::FillModuleMap() {
  moduleMap_ = farcall::CollectionTable();
  collectionRetries_ = kCollectionRetries;
  unopenedModuleFiles_.clear();
}

bool CFarcallAgent::CollectFarcallDataAndSend(bool& retryScheduled) {
  static const char kFn[] = "CFarcallAgent::CollectFarcallDataAndSend";
  retryScheduled = false;
  CBencodeDictionary* moduleData = nullptr;
  if (qualityData_ == nullptr || !qualityData_->Get("ModuleData", moduleData, true)) {
    TL_LOG(kFn, 'E', "Failed to get \"ModuleData\" dictionary");
    return false;
  }
  size_t reportLength = EncodedLength(payload_);
  for (auto it = moduleMap_.begin(); it != moduleMap_.end();) {
    const int status = TakeModuleDataWithinBound(it->first, it->second, moduleData, reportLength);
    if (moduleData == nullptr) return false;  // logged
    if (status == kModuleDataHeld) {
      ++it;
    } else {
      it = moduleMap_.erase(it);
    }
  }
  if (!moduleMap_.empty()) {
    if (collectionRetries_ > 0) {
      const uint32_t code = collectionTimer_ ? collectionTimer_->StartTimer(kCollectionRetryDelayMs)
                                             : tl::kErrInvalidArgument;
      if (code != 0) {
        TL_LOG_CODE(kFn, 'E', "StartTimer", code, nullptr, "Failure in starting farcall timer");
        return false;
      }
      --collectionRetries_;
      retryScheduled = true;
      return true;
    }
    // Exact importance: 'E' even when a module is simply absent; log readers expect it.
    TL_LOG(kFn, 'E', "Failed to collect farcall data from all the components");
    collectionRetries_ = kCollectionRetries;
  }
  moduleMap_.clear();
  if (!WriteFeedbackReport()) {
    // Only posting frees a number of a full queue.
    if (!TakeFreeSequenceNumber()) ScanAndPostFile(0);
    return false;
  }
  postRetries_ = kPostRetriesAfterReport;
  if (!ScanAndPostFile(kPostRetryIntervalSeconds)) {
    TL_LOG(kFn, 'E', "ScanAndPostFile failed");
    return false;
  }
  return true;
}

bool CFarcallAgent::WriteFeedbackReport() {
  static const char kFn[] = "CFarcallAgent::CollectFarcallDataAndSend";
  UpdateHistoryTime("last_feedback");
  if (!CreateBencodeFile(store_.Outbound() + kFeedbackReportPrefix)) {
    TL_LOG(kFn, 'E', "Failure to create farcall bencode file");
    return false;
  }
  return true;
}

int CFarcallAgent::TakeModuleDataWithinBound(const std::string& moduleName,
                                             const std::vector<std::string>& tags,
                                             CBencodeDictionary*& moduleData,
                                             size_t& reportLength) {
  // A module whose files cannot go beside the report so far (their sizes bound their text) has
  // that report written before they are read, so that its data and theirs are never held at once.
  BencodeType held{};
  if (moduleData->Count() > 0 && !moduleData->GetType(moduleName, held)) {
    const size_t bound = AnnouncedEntryBound(moduleName, tags);
    if (bound != 0 && !FitsInReport(reportLength, bound) &&
        FitsInReport(EmptyReportLength(*moduleData, reportLength), bound)) {
      StartFurtherReport(moduleName, moduleData, reportLength);
      if (moduleData == nullptr) return 0;  // logged; the module's files stay for a later cycle
    }
  }
  // Read aside first: its size decides the report, and it is read once even when it starts a
  // further one. Its files come off the pending list and go back with the data they carry.
  const size_t mark = store_.Pending().Mark();
  CBencodeDictionary read(true);
  const int status = GetModuleData(moduleName, tags, read);
  std::vector<farcall::TakenFile> files = store_.Pending().TakeFrom(mark);
  std::unique_ptr<CBencode> entry = read.Take(moduleName);
  if (!entry) return status;
  // An earlier entry of the module gives way; the length is walked again then.
  const size_t entries = moduleData->Count();
  moduleData->Remove(moduleName);
  if (moduleData->Count() != entries) reportLength = EncodedLength(payload_);
  const size_t entryLength = EntryLength(moduleName, *entry);
  // Files of several tags that no report holds together go each in a report of its own, under
  // the module's name with its own tag.
  if (tags.size() > 1 && !entry->IsText() && entry->Type() == BencodeType::Dictionary &&
      !FitsInReport(EmptyReportLength(*moduleData, reportLength), entryLength)) {
    auto& tagged = static_cast<CBencodeDictionary&>(*entry);
    for (const std::string& tag : tags) {
      std::unique_ptr<CBencode> data = tagged.Take(tag);
      if (!data) continue;
      std::string path;
      std::vector<farcall::TakenFile> own;
      if (settingsDictionary_.Get(tag, path)) {
        for (const farcall::TakenFile& file : files) {
          if (file.path == path) own.push_back(file);
        }
      }
      auto* part = new (std::nothrow) CBencodeDictionary(true);
      std::unique_ptr<CBencode> single(part);
      if (part == nullptr || !part->Set(tag, data.get())) continue;  // its files stay
      data.release();
      const size_t partLength = EntryLength(moduleName, *single);
      PlaceModuleEntry(moduleName + " " + tag, moduleName, std::move(single), partLength, own,
                       moduleData, reportLength);
      if (moduleData == nullptr) return status;
    }
    return status;
  }
  PlaceModuleEntry(moduleName, moduleName, std::move(entry), entryLength, files, moduleData,
                   reportLength);
  return status;
}

size_t CFarcallAgent::EmptyReportLength(CBencodeDictionary& moduleData, size_t reportLength) {
  // The report as it stands, less the entries "ModuleData" holds already.
  return reportLength - (EncodedLength(moduleData) - 2);
}

bool CFarcallAgent::FitsInReport(size_t reportLength, size_t entryLength) {
  // Level 2's two times may still grow to ten digits each when the report is written.
  return reportLength + entryLength + 2 * 10 <= kMaxReportSize;
}

void CFarcallAgent::PlaceModuleEntry(const std::string& what, const std::string& moduleName,
                                     std::unique_ptr<CBencode> entry, size_t entryLength,
                                     const std::vector<farcall::TakenFile>& files,
                                     CBencodeDictionary*& moduleData, size_t& reportLength) {
  static const char kFn[] = "CFarcallAgent::CollectFarcallDataAndSend";
  // Whether it can go at all comes first: data that fits no report starts none.
  if (!FitsInReport(EmptyReportLength(*moduleData, reportLength), entryLength)) {
    TL_LOG(kFn, 'W',
           "%s module data is too large for a report that can be posted; its files stay for a "
           "later cycle",
           what.c_str());
    return;  // its files stay where they are
  }
  // A further tag of a module this report holds already (each tag alone, as they do not fit
  // together) goes in a further report too: it would not fit beside the first.
  BencodeType held{};
  if (!FitsInReport(reportLength, entryLength) || moduleData->GetType(moduleName, held)) {
    StartFurtherReport(what, moduleData, reportLength);
    if (moduleData == nullptr) return;  // its files stay where they are
  }
  moduleData->Set(moduleName, entry.release());
  store_.Pending().Add(files);
  reportLength += entryLength;
}

void CFarcallAgent::StartFurtherReport(const std::string& what, CBencodeDictionary*& moduleData,
                                       size_t& reportLength) {
  static const char kFn[] = "CFarcallAgent::CollectFarcallDataAndSend";
  // The data so far goes in a report of its own; this module's starts a further one. Every
  // report of the cycle covers the cycle's period: the further one begins where this one does.
  TL_LOG(kFn, 'I', "%s module data does not fit in this report; it goes in a further one",
         what.c_str());
  const uint32_t cycleStart = collectionPeriodStart_;
  if (WriteFeedbackReport()) collectionPeriodStart_ = cycleStart;
  moduleData = nullptr;
  if (qualityData_ == nullptr || !qualityData_->Get("ModuleData", moduleData, true)) {
    moduleData = nullptr;
    TL_LOG(kFn, 'E', "Failed to get \"ModuleData\" dictionary");
    return;
  }
  reportLength = EncodedLength(payload_);
}

size_t CFarcallAgent::AnnouncedEntryBound(const std::string& moduleName,
                                          const std::vector<std::string>& tags) {
  // What is taken of a file is never longer than the file (a text in another form is written
  // shorter or as long), but for an empty or missing one, which is taken as "de".
  const auto keyLength = [](const std::string& key) {
    return std::to_string(key.size()).size() + 1 + key.size();
  };
  size_t length = keyLength(moduleName) + (tags.size() > 1 ? 2 : 0);
  for (const std::string& tag : tags) {
    std::string path;
    struct stat st {};
    // A relative name is refused when read; it tells nothing here either.
    if (!settingsDictionary_.Get(tag, path) || path.empty() || path[0] != '/') return 0;
    const bool regular = ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    if (regular && static_cast<uint64_t>(st.st_size) > bencode::kMaxFileSize) return 0;  // refused
    const size_t size = regular ? static_cast<size_t>(st.st_size) : 0;
    length += (tags.size() > 1 ? keyLength(tag) : 0) + (size < 2 ? 2 : size);
  }
  return length;
}

bool CFarcallAgent::TakeFreeSequenceNumber() {
  return store_.TakeFreeSequenceNumber(kHighestSequenceNumber);
}

void CFarcallAgent::LogQueueFull(const char* fn, const std::wstring& kind) const {
  TL_LOG_EVENT(tl::Event(tl::LogEvent::kQueueFull), fn, 'W',
               "The outbound queue is full: all %u numbers hold a waiting report; the new %s "
               "report waits, its data kept",
               kHighestSequenceNumber, platform::WideToName(kind).c_str());
}

bool CFarcallAgent::CreateBencodeFile(const std::wstring& pathPrefix, bool saveHistory) {
  static const char kFn[] = "CFarcallAgent::CreateBencodeFile";
  CBencode* last = payload_.Count() > 0 ? payload_[payload_.Count() - 1] : nullptr;
  if (last == nullptr || last->Type() != BencodeType::List || qualityData_ == nullptr) {
    TL_LOG(kFn, 'E', "Failure in retrieving Bencoded farcall payload structure");
    return false;
  }
  auto& level2 = static_cast<CBencodeList&>(*last);
  // A report that is not written leaves its data where it came from: the module files stay for a
  // later cycle (a dump for a later check), and the payload's period does not move.
  const auto keepForLater = [this] {
    qualityData_->Clear();
    store_.Pending().ForgetAll();
  };
  // No waiting report ever gives way to a new one: with every number taken, the new report waits.
  if (!TakeFreeSequenceNumber()) {
    LogQueueFull(kFn, pathPrefix.substr(pathPrefix.find_last_of(L'/') + 1));
    keepForLater();
    return false;
  }
  int64_t periodStart = 0;
  int64_t periodEnd = 0;
  const uint32_t collectionPeriodStart = collectionPeriodStart_;
  if (level2.Count() > 1) {
    level2[0]->Get(periodStart);
    level2[1]->Get(periodEnd);
  }
  if (!UpdateLevel2Payload(level2)) {
    TL_LOG(kFn, 'E', "Failure in updating current time in Bencoded farcall payload structure");
    return false;
  }
  const std::wstring path = pathPrefix + std::to_wstring(store_.Sequence()) + kReportExtension;
  const std::string name = platform::WideToName(path);
  // Sized as it will be written, its new period included: a report that posting would refuse is
  // never written.
  const auto keepPeriod = [&] {
    level2[0]->Set(periodStart);
    level2[1]->Set(periodEnd);
    collectionPeriodStart_ = collectionPeriodStart;
  };
  if (const size_t size = EncodedLength(payload_); size > kMaxReportSize) {
    TL_LOG(kFn, 'E', "Report %s is not written: it would be %zu bytes, above the %u that can be posted",
           name.c_str(), size, kMaxReportSize);
    keepPeriod();
    keepForLater();
    return false;
  }
  payload_.SetFile(path);
  // One transaction: the report's intent (its digest, the module files and dumps it consumes, the
  // history it moves) is synced before the report gets its name, and a start finishes or undoes
  // it should the agent end in between.
  const bool crashReport = pathPrefix == store_.Outbound() + kCrashReportPrefix;
  const uint32_t next = store_.Sequence() >= kHighestSequenceNumber ? 1 : store_.Sequence() + 1;
  std::map<std::string, std::string> moved;
  if (crashReport) moved["last_crash_report"] = std::to_string(tl::GetCurrentTimeSeconds());
  const std::string historyText = store_.HistoryTextWith(next, moved);
  payload_.Stream()->SetBeforePublish([&](const std::vector<std::string_view>& content) {
    return store_.BeginReport(name, content, reportDumps_, historyText, kFn);
  });
  const int rc = payload_.Externalize();
  payload_.Stream()->SetBeforePublish(nullptr);
  if (rc != 0) store_.AbandonReport();
  if (rc == kBencodeFileNotProduced) {
    // A part made while the report is written (a crash dump) could not be, as its maker logged;
    // nothing was written, and the payload waits as it was for the caller to take that part out.
    keepPeriod();
    return false;
  }
  qualityData_->Clear();
  if (rc != 0) {
    // The module files behind the dropped data stay where they are for the next cycle.
    store_.Pending().ForgetAll();
    TL_LOG_CODE(kFn, 'E', "CBencodeList::Externalize", static_cast<uint32_t>(rc),
                "Failed to externalize farcall payload", nullptr);
    return false;
  }
  struct stat written {};
  if (::stat(name.c_str(), &written) == 0) {
    const auto kind =
        crashReport ? tl::LogEvent::kCrashReportWritten : tl::LogEvent::kReportWritten;
    TL_LOG_EVENT(tl::Event(kind, name, static_cast<uint64_t>(written.st_size)), kFn, 'I',
                 "Report %s written (%lld bytes)", name.c_str(),
                 static_cast<long long>(written.st_size));
  }
  store_.FinishReport(kFn);
  store_.Sequence() = next;
  // The report is written and its module files consumed: a history that cannot be saved now is
  // saved with the next change, and must not make the report count as unwritten (a crash check
  // would report the same dumps again).
  if (saveHistory && !SaveHistoryFile()) TL_LOG(kFn, 'E', "SaveHistoryFile Failed");
  return true;
}
