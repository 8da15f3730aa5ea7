#include "farcall/farcallpluginimp/farcall_plugin.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <vector>

#include "farcall/farcallagent/farcall_agent.h"
#include "farcall/farcallpluginimp/interface_table.h"
#include "hostservices/applog.h"

namespace {

// The live feedback objects. Process-wide rather than a member, so that a StopService racing the
// object's disposal never has to read the object to learn that it is gone.
std::mutex g_liveMutex;
std::vector<const CFarcallPlugin*> g_live;  // guarded by g_liveMutex
bool g_creatingForHost = false;             // guarded by g_liveMutex

bool IsLive(const CFarcallPlugin* plugin) {
  return std::find(g_live.begin(), g_live.end(), plugin) != g_live.end();
}

void Unlist(const CFarcallPlugin* plugin) {
  std::lock_guard<std::mutex> g(g_liveMutex);
  g_live.erase(std::remove(g_live.begin(), g_live.end(), plugin), g_live.end());
}

}  // namespace

CFarcallPlugin::CFarcallPlugin(uint32_t& status) {
  {
    std::lock_guard<std::mutex> g(g_liveMutex);
    g_live.push_back(this);
  }
  status = 0;
  try {
    agent_.reset(new (std::nothrow) CFarcallAgent(status, this));
  } catch (...) {
    Unlist(this);  // no destructor runs for an object whose construction throws
    throw;
  }
  if (!agent_ && status == 0) status = 0xFE010003;  // out of memory
}

CFarcallPlugin::~CFarcallPlugin() {
  Unlist(this);  // waits for a StopService in flight; any later one finds the object gone
  if (agent_) {
    agent_->Stop();
    agent_.reset();  // the agent's destructor writes the history file
  }
}

CFarcallPlugin* CFarcallPlugin::CreateForHost() {
  bool another = false;
  {
    std::lock_guard<std::mutex> g(g_liveMutex);
    another = !g_live.empty() || g_creatingForHost;
    if (!another) g_creatingForHost = true;
  }
  CFarcallPlugin* plugin = nullptr;
  // Nothing leaves an exported function: a log line or the agent's paths may run out of memory.
  try {
    if (another) {
      TL_LOG("CreatePlugin", 'W',
             "A feedback plug-in object already exists in this process; dispose of it before "
             "creating another");
      return nullptr;
    }
    uint32_t status = 0;
    plugin = new (std::nothrow) CFarcallPlugin(status);
    if (plugin != nullptr && status != 0) {
      std::unique_ptr<Plugin> discarded(plugin);  // destroyed after the line, or if it throws
      plugin = nullptr;
      TL_LOG_CODE("CreatePlugin", 'W', "CreatePlugin", status, nullptr, nullptr);
    }
  } catch (...) {
    plugin = nullptr;
  }
  if (another) return nullptr;
  std::lock_guard<std::mutex> g(g_liveMutex);
  g_creatingForHost = false;
  return plugin;
}

bool CFarcallPlugin::IsInterfaceSupported(const char* identifier, int version) {
  return farcall::IdentifierEquals(identifier, FARCALL_FEEDBACK_INTERFACE) && version == 1;
}

int CFarcallPlugin::StartService() {
  if (!agent_) return 0;
  startCalled_ = true;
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
  try {
    std::lock_guard<std::mutex> g(g_liveMutex);
    if (!IsLive(this)) return 0;  // disposal began: the object is not to be touched
    running_ = false;
    // Once StartService was called the stop is kept even when the agent's loop has not begun.
    if (agent_) agent_->Stop(startCalled_.load());
  } catch (...) {
    // Out of memory while logging: the stop flag may be set without the wake-up; nothing leaves.
  }
  return 0;
}

int CFarcallPlugin::GetServiceState() {
  return running_ ? FARCALL_PLUGIN_OK : FARCALL_PLUGIN_NOT_RUNNING;
}

int CFarcallPlugin::SetSettingsCallback(ISettingsCallback* callback) {
  if (callback == nullptr) return FARCALL_PLUGIN_NULL_ARGUMENT;
  settingsCallback_ = callback;
  return FARCALL_PLUGIN_OK;
}

int CFarcallPlugin::ClearSettingsCallback() {
  settingsCallback_ = nullptr;
  return 0;
}
