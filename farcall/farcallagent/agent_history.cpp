// The history file and the interval-override file: one format, "key:value" lines.
#include <cstdint>

#include "farcall/farcallagent/farcall_agent.h"
#include "farcall/store/key_value_text.h"
#include "farcall/store/leading_number.h"
#include "farcall/version.h"
#include "hostservices/applog.h"
#include "hostservices/clock.h"
#include "platform/regular_file.h"
#include "platform/text_conversion.h"

namespace {

constexpr uint32_t kMinimumFirstDelaySeconds = 600;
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
  const auto it = store_.History().find("last_sequence_number");
  if (it == store_.History().end()) return;
  uint32_t value = 0;
  if (ParseWholeUint32(it->second, value) && value <= kHighestSequenceNumber) {
    store_.Sequence() = value;
  } else {
    TL_LOG(kFn, 'E', "Illegal sequence number, using default value (%d)",
           static_cast<int>(store_.Sequence()));
  }
}

void CFarcallAgent::CheckHistoryLastPost() {
  static const char kFn[] = "CFarcallAgent::InitFarcallAgent";
  const auto it = store_.History().find("last_post");
  if (it == store_.History().end()) return;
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
  const std::string& stored = store_.History()["last_version_number"];
  if (stored.empty() || stored == FARCALL_BUILD_VERSION) return;
  store_.History().clear();
  TL_LOG(kFn, 'W', "Tessalink version changed, current version is %s.", FARCALL_BUILD_VERSION);
}

bool CFarcallAgent::SaveHistoryFile() { return store_.SaveHistory(); }

void CFarcallAgent::UpdateHistoryTime(const std::string& key) {
  store_.History()[key] = std::to_string(tl::GetCurrentTimeSeconds());
}

int32_t CFarcallAgent::GetRemainingInterval(const std::string& key, uint32_t interval) {
  const uint32_t then = LeadingUint32(store_.History()[key]);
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
  if (!LoadFileToMap(store_.IntervalOverridePath(), configMap_)) return;
  const auto feedback = configMap_.find("feedback_interval");
  if (feedback != configMap_.end() && !feedback->second.empty()) {
    feedbackInterval_ = LeadingUint32(feedback->second);
  }
  const auto crash = configMap_.find("check_crash_interval");
  if (crash != configMap_.end() && !crash->second.empty()) {
    crashCheckInterval_ = LeadingUint32(crash->second);
  }
}
