// Where the agent finds the host's settings callback when it asks the modules for their
// settings: the plug-in object in the library, a fixed callback in tests. The agent depends on
// this and nothing else of the plug-in.
#ifndef FARCALL_FARCALLAGENT_MODULE_SETTINGS_SOURCE_H
#define FARCALL_FARCALLAGENT_MODULE_SETTINGS_SOURCE_H

#include "farcall/plugin.h"

class IModuleSettingsSource {
 public:
  virtual ~IModuleSettingsSource() = default;
  // The host's callback, or null while none is set. Asked on the agent's thread at the moment
  // the agent asks the modules: the host may set or clear it while the service runs.
  virtual ISettingsCallback* SettingsCallback() const = 0;
};

#endif
