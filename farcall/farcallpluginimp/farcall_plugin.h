// The feedback plug-in object: owns the agent and lends it the host's thread in StartService.
//
// Thread rule: StartService runs on the host's service thread; StopService, GetServiceState, the
// settings-callback calls and the destructor come from any host thread (the destructor only after
// StartService returned, possibly on the service thread right away). A Stop in progress and the
// destruction exclude each other under stopMutex_: disposal waits for a StopService in flight to
// return, and a StopService after disposal began does nothing. The settings callback is an atomic
// pointer: set and cleared by host threads, read by the agent's thread when it asks the modules;
// the host keeps a callback alive until it has cleared it and the service has stopped.
#ifndef FARCALL_FARCALL_PLUGIN_H
#define FARCALL_FARCALL_PLUGIN_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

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
  ISettingsCallback* SettingsCallback() const { return settingsCallback_.load(); }

 private:
  std::atomic<ISettingsCallback*> settingsCallback_{nullptr};  // weak: the host's
  std::atomic<bool> running_{false};  // written by StartService and StopService
  std::mutex stopMutex_;              // held through a Stop, and to begin disposal
  bool disposing_ = false;            // guarded by stopMutex_
  std::unique_ptr<CFarcallAgent> agent_;
};

#endif
