// What a plug-in host needs to load the feedback library: the three C entry points, the
// interface table, and the plug-in interfaces. Hosts call the plug-in objects through their
// virtual tables, so the order of the virtual operations below is the interface.
#ifndef FARCALL_PLUGIN_H
#define FARCALL_PLUGIN_H

#include <cstddef>
#include <cstdint>

#include "farcall/export.h"

class IBencodeSettings;

#define FARCALL_FEEDBACK_INTERFACE "com.orvane.tessalink.service.customer.feedback"
#define FARCALL_STATUS_INTERFACE "com.orvane.tessalink.component.status"

// One entry of the interface table.
struct PluginInterfaceEntry {
  const char* identifier;  // zero-terminated
  uint32_t version;
};

// Returned by value from GetAvailableInterfaces: the table's first entry and the entry count.
struct PluginInterfaceList {
  const PluginInterfaceEntry* entries;
  size_t count;
};

// The base of every plug-in object. Slot 0 IsInterfaceSupported, slot 1 the destructor.
class FARCALL_EXPORT Plugin {
 public:
  Plugin();
  Plugin(const Plugin& other);
  Plugin& operator=(const Plugin& other);
  virtual bool IsInterfaceSupported(const char* identifier, int version) = 0;
  virtual ~Plugin();
};

// The host's settings callback. During GetSettingsCB the suite's modules insert their settings
// through `settings`; 0 means success.
class ISettingsCallback {
 public:
  virtual uint32_t GetSettingsCB(IBencodeSettings* settings) = 0;
  virtual ~ISettingsCallback() = default;
};

// The feedback service. Codes: 0 success, -1 not running, -6 null argument.
class IFarcallPlugin : public Plugin {
 public:
  virtual int StartService() = 0;    // slot 2: runs the service on the calling thread until it ends
  virtual int StopService() = 0;     // slot 3: from another thread
  virtual int GetServiceState() = 0; // slot 4: 0 while StartService runs, -1 otherwise
  virtual int SetSettingsCallback(ISettingsCallback* callback) = 0;  // slot 5
  virtual int ClearSettingsCallback() = 0;                           // slot 6
};

// The component-status object. Codes: 0 success, -3 buffer missing or too small.
class IComponentStatus : public Plugin {
 public:
  virtual int32_t GetComponentStatus(bool& enabled) = 0;  // slot 2
  // slot 3: the display name in UTF-8. With a null buffer or a size below the name's byte length
  // plus one, stores that length plus one into `size` and answers -3.
  virtual int32_t GetComponentName(char* buffer, uint32_t& size) = 0;
};

extern "C" {
FARCALL_EXPORT PluginInterfaceList GetAvailableInterfaces();
// A new plug-in object for the identifier (compared byte for byte), or null.
FARCALL_EXPORT Plugin* CreatePlugin(const char* identifier);
// Destroys the object (null is ignored); always true.
FARCALL_EXPORT bool DisposePlugin(Plugin* plugin);
}

// The entry points' types, for hosts that resolve them with dlsym.
using GetAvailableInterfacesFn = PluginInterfaceList (*)();
using CreatePluginFn = Plugin* (*)(const char*);
using DisposePluginFn = bool (*)(Plugin*);

#endif
