// The history file and the interval-override file: one format, "key:value" lines.
#include <cerrno>
#include <cstdint>

#include "farcall/farcallagent/farcall_agent.h"
#include "farcall/store/key_value_text.h"
#include "farcall/store/leading_number.h"
#include "farcall/version.h"
#include "hostservices/applog.h"
#include "hostservices/clock.h"
#include "platform/publish_file.h"
#include "platform/regular_file.h"
#include "platform/text_conversion.h"

namespace {

constexpr uint32_t kMinimumFirstDelaySeconds = 600;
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

}  // namespace

bool CFarcallAgent::LoadFileToMap(const std::wstring& path,
                                  std::map<std::string, std::string>& map, int* error) {
  static const char kFn[] = "CFarcallAgent::LoadFileToMap";
  // Read whole before anything is stored, so a read error leaves the map as it was.
  std::string content;
  const int rc = platform::ReadRegularFile(platform::WideToName(path), SIZE_MAX, content);
  if (error != nullptr) *error = rc;
  if (rc != 0) {
    TL_LOG(kFn, 'W', "Can't open file %s", platform::WideToUtf8(path).c_str());
    return false;
  }
  farcall::ParseKeyValueText(content, map);
  return true;
}

void CFarcallAgent::CheckHistorySequenceNumber() {
  static const char kFn[] = "CFarcallAgent::InitFarcallAgent";
  const auto it = historyMap_.find("last_sequence_number");
  if (it == historyMap_.end()) return;
  uint32_t value = 0;
  if (ParseWholeUint32(it->second, value) && value <= kHighestSequenceNumber) {
    sequenceNumber_ = value;
  } else {
    TL_LOG(kFn, 'E', "Illegal sequence number, using default value (%d)",
           static_cast<int>(sequenceNumber_));
  }
}

void CFarcallAgent::CheckHistoryLastPost() {
  static const char kFn[] = "CFarcallAgent::InitFarcallAgent";
  const auto it = historyMap_.find("last_post");
  if (it == historyMap_.end()) return;
  uint32_t value = 0;
  if (ParseWholeUint32(it->second, value)) {
    collectionPeriodStart_ = value;
  } else {
    TL_LOG(kFn, 'E', "Illegal last reported time, using default value (%d)",
           static_cast<int>(collectionPeriodStart_));
  }
}

void CFarcallAgent::CheckHistoryVersion() {
  static const char kFn[] = "CFarcallAgent::InitFarcallAgent";
  const std::string& stored = historyMap_["last_version_number"];
  if (stored.empty() || stored == FARCALL_BUILD_VERSION) return;
  historyMap_.clear();
  TL_LOG(kFn, 'W', "Tessalink version changed, current version is %s.", FARCALL_BUILD_VERSION);
}

bool CFarcallAgent::SaveHistoryFile() {
  static const char kFn[] = "CFarcallAgent::SaveHistoryFile";
  if (historyFilePath_.empty()) {
    // Never initialised (the agent was destroyed before Start): there is no place to write to.
    // Exact text: log readers and tests match it; keep the typo ("hostory").
    TL_LOG(kFn, 'W', "Can't open hostory file for write");
    return false;
  }
  historyMap_["last_sequence_number"] = std::to_string(sequenceNumber_);
  std::string content = "last_version_number:" FARCALL_BUILD_VERSION "\r\n";
  for (const char* key : kSavedHistoryKeys) {
    content += key;
    content += ':';
    content += historyMap_[key];
    content += "\r\n";
  }
  // Published whole: a crash or a full disk leaves the previous history, never a truncated one.
  const int rc = platform::PublishFile(platform::WideToName(historyFilePath_), content,
                                       platform::PublishMode::Replace);
  if (rc == 0) return true;
  // Exact texts: log readers and tests match them; keep the typo ("hostory").
  const char* message =
      IsOpenError(rc) ? "Can't open hostory file for write" : "Failed to update history file";
  TL_LOG_ERRNO(kFn, 'W', "PublishFile", rc, message, nullptr);
  return false;
}

void CFarcallAgent::UpdateHistoryTime(const std::string& key) {
  historyMap_[key] = std::to_string(tl::GetCurrentTimeSeconds());
}

int32_t CFarcallAgent::GetRemainingInterval(const std::string& key, uint32_t interval) {
  const uint32_t then = LeadingUint32(historyMap_[key]);
  if (then == 0) return kMinimumFirstDelaySeconds;
  // 32-bit arithmetic with signed comparisons: a stored time in the future starts a whole period.
  const int32_t elapsed = static_cast<int32_t>(tl::GetCurrentTimeSeconds() - then);
  if (elapsed < 0) return static_cast<int32_t>(interval);
  const int32_t remaining = static_cast<int32_t>(interval - static_cast<uint32_t>(elapsed));
  return remaining > static_cast<int32_t>(kMinimumFirstDelaySeconds)
             ? remaining
             : static_cast<int32_t>(kMinimumFirstDelaySeconds);
}

void CFarcallAgent::LoadIntervalOverrides() {
  if (!LoadFileToMap(configFilePath_, configMap_)) return;
  const auto feedback = configMap_.find("feedback_interval");
  if (feedback != configMap_.end() && !feedback->second.empty()) {
    feedbackInterval_ = LeadingUint32(feedback->second);
  }
  const auto crash = configMap_.find("check_crash_interval");
  if (crash != configMap_.end() && !crash->second.empty()) {
    crashCheckInterval_ = LeadingUint32(crash->second);
  }
}
