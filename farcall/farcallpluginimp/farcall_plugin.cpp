#include "farcall/farcallpluginimp/farcall_plugin.h"

#include <new>

#include "farcall/farcallagent/farcall_agent.h"
#include "farcall/farcallpluginimp/interface_table.h"

CFarcallPlugin::CFarcallPlugin(uint32_t& status) {
  status = 0;
  agent_.reset(new (std::nothrow) CFarcallAgent(status, this));
  if (!agent_ && status == 0) status = 0xFE010003;  // out of memory
}

CFarcallPlugin::~CFarcallPlugin() {
  {
    // Waits for a StopService in flight; any later one leaves the agent alone.
    std::lock_guard<std::mutex> g(stopMutex_);
    disposing_ = true;
  }
  if (agent_) {
    agent_->Stop();
    agent_.reset();  // the agent's destructor writes the history file
  }
}

bool CFarcallPlugin::IsInterfaceSupported(const char* identifier, int version) {
  return farcall::IdentifierEquals(identifier, FARCALL_FEEDBACK_INTERFACE) && version == 1;
}

int CFarcallPlugin::StartService() {
  if (!agent_) return 0;
  running_ = true;
  try {
    agent_->Start();  // returns when the loop ended or the agent refused to start
  } catch (...) {
    // Out of memory outside the agent's own handling: the service ends, nothing leaves.
  }
  running_ = false;
  return 0;
}

int CFarcallPlugin::StopService() {
  running_ = false;
  try {
    std::lock_guard<std::mutex> g(stopMutex_);
    if (!disposing_ && agent_) agent_->Stop();
  } catch (...) {
    // Out of memory while logging: the stop flag may be set without the wake-up; nothing leaves.
  }
  return 0;
}

int CFarcallPlugin::GetServiceState() { return running_ ? 0 : -1; }

int CFarcallPlugin::SetSettingsCallback(ISettingsCallback* callback) {
  if (callback == nullptr) return -6;
  settingsCallback_ = callback;
  return 0;
}

int CFarcallPlugin::ClearSettingsCallback() {
  settingsCallback_ = nullptr;
  return 0;
}
