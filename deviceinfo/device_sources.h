// Where CDeviceInfo reads the device's identity from. The library takes them from the settings;
// tests point them at fixtures.
#ifndef DEVICEINFO_DEVICE_SOURCES_H
#define DEVICEINFO_DEVICE_SOURCES_H

#include <string>
#include <vector>

namespace deviceinfo {

struct DeviceSources {
  std::string registryRoot;                 // root of the registry view
  std::vector<std::string> machineIdFiles;  // tried in order for the machine account identifier
  std::string firmwareTables;               // directory of the SMBIOS entry point and table
};

// From TL_REGISTRY_ROOT, TL_MACHINE_ID_FILE and TL_FIRMWARE_TABLES, read now.
DeviceSources SourcesFromSettings();

}  // namespace deviceinfo

#endif
