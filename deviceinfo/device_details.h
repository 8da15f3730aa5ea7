// The device details behind the device identifier: the machine account's identifier ("Sid") and
// the operating system's product identifier blobs, read either from the device-details cache key
// that the suite's installer fills or from the system itself, plus the installation nonce.
#ifndef DEVICEINFO_DEVICE_DETAILS_H
#define DEVICEINFO_DEVICE_DETAILS_H

#include <map>
#include <string>
#include <vector>

#include "deviceinfo/device_sources.h"

namespace deviceinfo {

using Bytes = std::vector<unsigned char>;
// Value name -> bytes; at most "Sid", "DigitalProductId", "DigitalProductId4".
using DeviceDetails = std::map<std::wstring, Bytes>;

extern const wchar_t kDeviceDetailsKey[];   // under HKEY_LOCAL_MACHINE
extern const wchar_t kCurrentVersionKey[];  // under HKEY_LOCAL_MACHINE
extern const wchar_t* const kDetailNames[3];  // in assembly order

// A non-empty binary value of HKEY_LOCAL_MACHINE\keyPath, appended to `value` after emptying it.
// False when the key or value is missing, not binary or empty.
bool getBinaryRegistryKey(const DeviceSources& sources, const std::wstring& keyPath,
                          const std::wstring& valueName, bool use64BitView, Bytes& value);
// The cache key's values. False, and the details empty, when its "Sid" is missing.
bool getDeviceDetailsFromCache(const DeviceSources& sources, DeviceDetails& details);
// "Sid": the 16-byte machine account identifier followed by 16 zero bytes (the account lookup's
// 32-byte buffer); the product identifiers of the current-version key when present. False when
// the machine account identifier cannot be had.
bool getDeviceDetailsFromOS(const DeviceSources& sources, DeviceDetails& details);
// The cache key's "Nonce" (a 4-byte DWORD value), appended in little-endian order.
bool getUDIDNonceFromRegistry(const DeviceSources& sources, Bytes& nonce);

}  // namespace deviceinfo

#endif
