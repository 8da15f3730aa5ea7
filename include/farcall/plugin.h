// What a plug-in host needs to load the feedback library: the three C entry points, the
// interface table, and the plug-in interfaces. Hosts call the plug-in objects through their
// virtual tables, so the order of the virtual operations below is the interface.
//
// The host's contract with the feedback object:
// - Call order: GetAvailableInterfaces; CreatePlugin(FARCALL_FEEDBACK_INTERFACE);
//   SetSettingsCallback; StartService on a thread the host gives to the service until it ends;
//   StopService from another thread to end it; ClearSettingsCallback once StartService has
//   returned; DisposePlugin last.
// - Threads: StartService occupies its thread and returns when the service ends (stopped,
//   disabled by its configuration, or refused because another agent holds its data directory).
//   StopService and GetServiceState may come from any thread at any time between CreatePlugin and
//   DisposePlugin; the settings-callback calls from any thread, the callback being read by the
//   service thread when it asks the modules (keep it alive until it is cleared and the service
//   has stopped).
// - Stopping: a StopService once StartService has been called is never lost, even when it comes
//   before the service's loop has begun: the service then ends as soon as it would start. A
//   StopService before any StartService does nothing; StopService may be repeated.
// - Disposal: DisposePlugin only after StartService has returned (it may be called on the service
//   thread right away). The host must guarantee that every StopService has returned before it
//   calls DisposePlugin, and that no call on the object begins afterwards. Beyond that, a stop
//   that began before disposal is safe: disposal waits for a StopService in flight, and one that
//   had not yet reached the object when disposal began returns 0 without touching it.
// - One feedback object per process: its agent shares the process's timers and events. While one
//   lives, CreatePlugin(FARCALL_FEEDBACK_INTERFACE) answers null and logs a warning; once it is
//   disposed of, a new one can be made. Component-status objects are not limited.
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

// The codes the plug-in objects' operations answer.
enum FarcallPluginCode : int {
  FARCALL_PLUGIN_OK = 0,
  FARCALL_PLUGIN_NOT_RUNNING = -1,       // GetServiceState outside StartService
  FARCALL_PLUGIN_BUFFER_TOO_SMALL = -3,  // GetComponentName: the size needed is in `size`
  FARCALL_PLUGIN_NULL_ARGUMENT = -6,     // SetSettingsCallback(nullptr)
};

// The feedback service. Codes: FARCALL_PLUGIN_OK, FARCALL_PLUGIN_NOT_RUNNING,
// FARCALL_PLUGIN_NULL_ARGUMENT.
class IFarcallPlugin : public Plugin {
 public:
  virtual int StartService() = 0;    // slot 2: runs the service on the calling thread until it ends
  virtual int StopService() = 0;     // slot 3: from another thread; always FARCALL_PLUGIN_OK
  virtual int GetServiceState() = 0; // slot 4: OK while StartService runs, NOT_RUNNING otherwise
  virtual int SetSettingsCallback(ISettingsCallback* callback) = 0;  // slot 5
  virtual int ClearSettingsCallback() = 0;                           // slot 6
};

// The component-status object. Codes: FARCALL_PLUGIN_OK, FARCALL_PLUGIN_BUFFER_TOO_SMALL.
class IComponentStatus : public Plugin {
 public:
  virtual int32_t GetComponentStatus(bool& enabled) = 0;  // slot 2
  // slot 3: the display name in UTF-8. With a null buffer or a size below the name's byte length
  // plus one, stores that length plus one into `size` and answers -3.
  virtual int32_t GetComponentName(char* buffer, uint32_t& size) = 0;
};

extern "C" {
FARCALL_EXPORT PluginInterfaceList GetAvailableInterfaces();
// A new plug-in object for the identifier (compared byte for byte), or null: for an unknown
// identifier, and for the feedback identifier while another feedback object lives.
FARCALL_EXPORT Plugin* CreatePlugin(const char* identifier);
// Destroys the object (null is ignored); always true.
FARCALL_EXPORT bool DisposePlugin(Plugin* plugin);
}

// The entry points' types, for hosts that resolve them with dlsym.
using GetAvailableInterfacesFn = PluginInterfaceList (*)();
using CreatePluginFn = Plugin* (*)(const char*);
using DisposePluginFn = bool (*)(Plugin*);

#endif
