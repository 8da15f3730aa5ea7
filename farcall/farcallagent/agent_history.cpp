// The history file and the interval-override file.
#include "farcall/farcallagent/farcall_agent.h"

namespace {
constexpr uint32_t kMinimumFirstDelaySeconds = 600;
}  // namespace

bool CFarcallAgent::SaveHistoryFile() {
  // The history file arrives with its own change.
  return true;
}

void CFarcallAgent::UpdateHistoryTime(const std::string& /*key*/) {
  // The history map arrives with its own change.
}

uint32_t CFarcallAgent::GetRemainingInterval(const std::string& /*key*/, uint32_t /*interval*/) {
  // With no history yet, a task is first due after the minimum delay.
  return kMinimumFirstDelaySeconds;
}
