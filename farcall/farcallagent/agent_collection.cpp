// The collection cycle (module data into the payload, one report file, then posting) and the
// report writer that feedback and crash reports share.
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <string>
#include <vector>

#include "farcall/farcallagent/collected_keys.h"
#include "farcall/farcallagent/farcall_agent.h"
#include "hostservices/applog.h"
#include "hostservices/status_codes.h"
#include "platform/text_conversion.h"

namespace {

constexpr uint32_t kCollectionRetries = 4;
constexpr uint32_t kPostRetriesAfterReport = 3;
constexpr uint32_t kPostRetryIntervalSeconds = 1800;
const wchar_t kFeedbackPrefix[] = L"feedback_data";
const wchar_t kCrashPrefix[] = L"crash_report";
const wchar_t kReportExtension[] = L".cef";

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

}  // namespace

void CFarcallAgent::FillModuleMap() {
  moduleMap_ = farcall::CollectionTable();
  collectionRetries_ = kCollectionRetries;
}

bool CFarcallAgent::CollectFarcallDataAndSend(bool& retryScheduled) {
  static const char kFn[] = "CFarcallAgent::CollectFarcallDataAndSend";
  retryScheduled = false;
  CBencodeDictionary* moduleData = nullptr;
  if (qualityData_ == nullptr || !qualityData_->Get("ModuleData", moduleData, true)) {
    TL_LOG(kFn, 'E', "Failed to get \"ModuleData\" dictionary");
    return false;
  }
  for (auto it = moduleMap_.begin(); it != moduleMap_.end();) {
    if (GetModuleData(it->first, it->second, *moduleData) == kModuleDataHeld) {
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
    TL_LOG(kFn, 'E', "Failed to collect farcall data from all the components");
    collectionRetries_ = kCollectionRetries;
  }
  moduleMap_.clear();
  UpdateHistoryTime("last_feedback");
  if (!CreateBencodeFile(outboundDirectory_ + kFeedbackPrefix)) {
    TL_LOG(kFn, 'E', "Failure to create farcall bencode file");
    return false;
  }
  postRetries_ = kPostRetriesAfterReport;
  if (!ScanAndPostFile(kPostRetryIntervalSeconds)) {
    TL_LOG(kFn, 'E', "ScanAndPostFile failed");
    return false;
  }
  return true;
}

bool CFarcallAgent::CreateBencodeFile(const std::wstring& pathPrefix) {
  static const char kFn[] = "CFarcallAgent::CreateBencodeFile";
  CBencode* last = payload_.Count() > 0 ? payload_[payload_.Count() - 1] : nullptr;
  if (last == nullptr || last->Type() != BencodeType::List || qualityData_ == nullptr) {
    TL_LOG(kFn, 'E', "Failure in retrieving Bencoded farcall payload structure");
    return false;
  }
  if (!UpdateLevel2Payload(static_cast<CBencodeList&>(*last))) {
    TL_LOG(kFn, 'E', "Failure in updating current time in Bencoded farcall payload structure");
    return false;
  }
  // Both kinds of report share the numbers, so a number names one slot of the queue. A number
  // whose slot still holds a report (one that could not be sent yet, or one written by a run that
  // ended before its history was saved) is passed over: taking it would drop that report. Only
  // when every slot holds one does the slot at the number give way to the new report.
  const auto slotOf = [this](uint32_t n) {
    const std::wstring number = std::to_wstring(n);
    return std::array<std::wstring, 2>{outboundDirectory_ + kFeedbackPrefix + number + kReportExtension,
                                       outboundDirectory_ + kCrashPrefix + number + kReportExtension};
  };
  const auto taken = [](const std::array<std::wstring, 2>& slot) {
    return Exists(platform::WideToName(slot[0])) || Exists(platform::WideToName(slot[1]));
  };
  for (uint32_t tried = 0; tried < kHighestSequenceNumber && taken(slotOf(sequenceNumber_)); ++tried) {
    sequenceNumber_ = sequenceNumber_ >= kHighestSequenceNumber ? 1 : sequenceNumber_ + 1;
  }
  const std::wstring path = pathPrefix + std::to_wstring(sequenceNumber_) + kReportExtension;
  const std::array<std::wstring, 2> slot = slotOf(sequenceNumber_);
  std::vector<std::wstring> givingWay;
  for (const std::wstring& waiting : slot) {
    if (Exists(platform::WideToName(waiting))) givingWay.push_back(waiting);
  }
  payload_.SetFile(path);
  const int rc = payload_.Externalize();
  qualityData_->Clear();
  if (rc != 0) {
    // The module files behind the dropped data stay where they are for the next cycle.
    consumedModuleFiles_.clear();
    TL_LOG_CODE(kFn, 'E', "CBencodeList::Externalize", static_cast<uint32_t>(rc),
                "Failed to externalize farcall payload", nullptr);
    return false;
  }
  struct stat written {};
  const std::string name = platform::WideToName(path);
  if (::stat(name.c_str(), &written) == 0) {
    TL_LOG(kFn, 'I', "Report %s written (%lld bytes)", name.c_str(),
           static_cast<long long>(written.st_size));
  }
  RemoveConsumedModuleFiles();
  for (const std::wstring& waiting : givingWay) {
    const std::string dropped = platform::WideToName(waiting);
    if (waiting != path) ::unlink(dropped.c_str());  // the report of the same name was replaced
    TL_LOG(kFn, 'W', "The outbound queue is full: %s is dropped unsent, its number is reused",
           dropped.c_str());
  }
  ++sequenceNumber_;
  if (sequenceNumber_ > kHighestSequenceNumber) sequenceNumber_ = 1;
  // The report is written and its module files consumed: a history that cannot be saved now is
  // saved with the next change, and must not make the report count as unwritten (a crash check
  // would report the same dumps again).
  if (!SaveHistoryFile()) TL_LOG(kFn, 'E', "SaveHistoryFile Failed");
  return true;
}
