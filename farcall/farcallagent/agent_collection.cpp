// The collection cycle (module data into the payload, one report file, then posting) and the
// report writer that feedback and crash reports share.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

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
  moduleMap_ = {
      {"AccessMgrModule", {"AccessMgrFarcallFile"}},
      {"WebFilterModule", {"WebFilterFarcallFile"}},
      {"TunnelModule", {"TunnelFarcallFile"}},
      {"RoamGuardModule", {"RoamGuardFarcallFile"}},
      {"FlowMonModule", {"FlowMonFarcallFile"}},
      {"PostureModule", {"PostureFarcallFile"}},
      {"TlAsModule", {"PostureCheck", "ElevatedPostureCheck"}},
  };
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
  const std::wstring number = std::to_wstring(sequenceNumber_);
  const std::wstring path = pathPrefix + number + kReportExtension;
  // Both kinds of report share the numbers, so a number names one slot of the queue: when the
  // numbers come round again, whatever still waits in the slot gives way to the new report.
  const std::wstring slot[] = {outboundDirectory_ + kFeedbackPrefix + number + kReportExtension,
                               outboundDirectory_ + kCrashPrefix + number + kReportExtension};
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
  if (!SaveHistoryFile()) {
    TL_LOG(kFn, 'E', "SaveHistoryFile Failed");
    return false;
  }
  return true;
}
