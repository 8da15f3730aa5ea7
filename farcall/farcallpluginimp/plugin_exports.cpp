// The library's C entry points. Nothing here throws: allocation failures answer null.
#include <new>

#include "farcall/farcallpluginimp/farcall_plugin.h"
#include "farcall/farcallpluginimp/farcall_status.h"
#include "farcall/farcallpluginimp/interface_table.h"
#include "farcall/plugin.h"

namespace {

const PluginInterfaceEntry kInterfaces[] = {
    {FARCALL_FEEDBACK_INTERFACE, 1},
    {FARCALL_STATUS_INTERFACE, 1},
};

}  // namespace

extern "C" FARCALL_EXPORT PluginInterfaceList GetAvailableInterfaces() {
  return PluginInterfaceList{kInterfaces, sizeof kInterfaces / sizeof kInterfaces[0]};
}

extern "C" FARCALL_EXPORT Plugin* CreatePlugin(const char* identifier) {
  if (farcall::IdentifierEquals(identifier, FARCALL_FEEDBACK_INTERFACE)) {
    return CFarcallPlugin::CreateForHost();
  }
  if (farcall::IdentifierEquals(identifier, FARCALL_STATUS_INTERFACE)) {
    try {
      return new (std::nothrow) CFarcallStatus();
    } catch (...) {
      return nullptr;  // its path could not be built: out of memory
    }
  }
  return nullptr;
}

extern "C" FARCALL_EXPORT bool DisposePlugin(Plugin* plugin) {
  delete plugin;
  return true;
}
