// The feedback plug-in object: owns the agent and lends it the host's thread in StartService.
//
// Thread rule: StartService runs on the host's service thread; StopService, GetServiceState, the
// settings-callback calls and the destructor come from any host thread (the destructor only after
// StartService returned, possibly on the service thread right away). Every live object is listed
// in one process-wide registry under one mutex: a StopService holds it through its Stop and acts
// only on an object still listed, and the destructor takes the object off the list under it first.
// So disposal waits for a StopService in flight, and a StopService that reaches the registry after
// disposal began reads nothing of the freed object. The settings callback is an atomic pointer:
// set and cleared by host threads, read by the agent's thread when it asks the modules; the host
// keeps a callback alive until it has cleared it and the service has stopped.
#ifndef FARCALL_FARCALL_PLUGIN_H
#define FARCALL_FARCALL_PLUGIN_H

#include <atomic>
#include <cstdint>
#include <memory>

#include "farcall/farcallagent/module_settings_source.h"
#include "farcall/plugin.h"

class CFarcallAgent;

class CFarcallPlugin : public IFarcallPlugin, public IModuleSettingsSource {
 public:
  // `status` receives the agent's construction status; nonzero means the plug-in is unusable.
  explicit CFarcallPlugin(uint32_t& status);
  ~CFarcallPlugin() override;
  CFarcallPlugin(const CFarcallPlugin&) = delete;
  CFarcallPlugin& operator=(const CFarcallPlugin&) = delete;

  // What CreatePlugin hands a host: a new object, or null (logged 'W') while another feedback
  // object lives in the process, since the agents of one process share one execution context and
  // a second would take the first one's wake-ups. Null as well when the agent cannot be built
  // (logged) or memory runs out.
  static CFarcallPlugin* CreateForHost();

  bool IsInterfaceSupported(const char* identifier, int version) override;
  int StartService() override;
  int StopService() override;
  int GetServiceState() override;
  int SetSettingsCallback(ISettingsCallback* callback) override;
  int ClearSettingsCallback() override;

  // The host's callback, or null. Read by the agent on its own thread.
  ISettingsCallback* SettingsCallback() const override { return settingsCallback_.load(); }

 private:
  std::atomic<ISettingsCallback*> settingsCallback_{nullptr};  // weak: the host's
  std::atomic<bool> running_{false};  // written by StartService and StopService
  // Set when StartService begins: a stop from then on is kept for the agent's loop.
  std::atomic<bool> startCalled_{false};
  std::unique_ptr<CFarcallAgent> agent_;
};

#endif
