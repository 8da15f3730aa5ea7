/*
 * Loads the host settings at each call and turns them into device sources, the machine-id setting
 * becoming a list of files.
 */
#include "deviceinfo/device_sources.h"

#include "hostservices/settings.h"
#include "platform/machine_account.h"

namespace deviceinfo {

DeviceSources SourcesFromSettings() {
  const tl::HostSettings settings = tl::LoadHostSettings();
  return DeviceSources{settings.registryRoot, platform::MachineIdFiles(settings.machineIdFile),
                       settings.firmwareTables};
}

}  // namespace deviceinfo
