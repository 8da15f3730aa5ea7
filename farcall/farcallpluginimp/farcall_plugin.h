// The feedback plug-in object: owns the agent and lends it the host's thread in StartService.
//
// Thread rule: StartService runs on the host's service thread; StopService, GetServiceState and
// the destructor come from other host threads (the destructor only after StartService returned).
#ifndef FARCALL_FARCALL_PLUGIN_H
#define FARCALL_FARCALL_PLUGIN_H

#include <atomic>
#include <cstdint>
#include <memory>

#include "farcall/plugin.h"

class CFarcallAgent;

class CFarcallPlugin : public IFarcallPlugin {
 public:
  // `status` receives the agent's construction status; nonzero means the plug-in is unusable.
  explicit CFarcallPlugin(uint32_t& status);
  ~CFarcallPlugin() override;
  CFarcallPlugin(const CFarcallPlugin&) = delete;
  CFarcallPlugin& operator=(const CFarcallPlugin&) = delete;

  bool IsInterfaceSupported(const char* identifier, int version) override;
  int StartService() override;
  int StopService() override;
  int GetServiceState() override;
  int SetSettingsCallback(ISettingsCallback* callback) override;
  int ClearSettingsCallback() override;

  // The host's callback, or null. Read by the agent on its own thread.
  ISettingsCallback* SettingsCallback() const { return settingsCallback_; }

 private:
  ISettingsCallback* settingsCallback_ = nullptr;  // weak: the host's
  std::atomic<bool> running_{false};               // written by StartService and StopService
  std::unique_ptr<CFarcallAgent> agent_;
};

#endif
