/*
 * Gathers the parts of the device identity into a map from two places: the cache key, which is
 * refused without its "Sid", and the system, which takes "Sid" from the machine account and the
 * product identifiers from the current-version key. Registry reads share one helper that opens a
 * key under HKEY_LOCAL_MACHINE and queries a single value. The nonce is read apart from the map.
 */
#include "deviceinfo/device_details.h"

#include <algorithm>

#include "farcall/tl_utils.h"
#include "platform/machine_account.h"
#include "platform/registry_view.h"
#include "platform/text_conversion.h"

namespace deviceinfo {

const wchar_t kDeviceDetailsKey[] = L"Software\\Orvane\\Orvane Tessalink Client\\DeviceDetails";
const wchar_t kCurrentVersionKey[] = L"Software\\Microsoft\\Windows NT\\CurrentVersion";
// "Sid" must stay first: getDeviceDetailsFromCache gives up on a missing "Sid" before it has
// stored anything, which is what leaves the map empty on failure.
const wchar_t* const kDetailNames[3] = {L"Sid", L"DigitalProductId", L"DigitalProductId4"};

namespace {

constexpr char kLocalMachine[] = "HKEY_LOCAL_MACHINE";
constexpr size_t kSidBufferSize = 32;

bool QueryLocalMachine(const DeviceSources& sources, const std::wstring& keyPath,
                       const std::wstring& valueName, platform::RegistryValue& value) {
  platform::RegistryKey key;
  if (key.Open(sources.registryRoot, kLocalMachine, platform::WideToName(keyPath)) != 0) return false;
  return key.QueryValue(platform::WideToName(valueName), value) == 0;
}

}  // namespace

bool getBinaryRegistryKey(const DeviceSources& sources, const std::wstring& keyPath,
                          const std::wstring& valueName, bool /*use64BitView*/, Bytes& value) {
  // The view has one side: the 64-bit view asked for on a 64-bit machine is the same tree.
  value.clear();
  platform::RegistryValue found;
  if (!QueryLocalMachine(sources, keyPath, valueName, found)) return false;
  if (found.type != platform::kRegistryTypeBinary || found.data.empty()) return false;
  value.assign(found.data.begin(), found.data.end());
  return true;
}

bool getDeviceDetailsFromCache(const DeviceSources& sources, DeviceDetails& details) {
  details.clear();
  for (const wchar_t* name : kDetailNames) {
    Bytes value;
    if (getBinaryRegistryKey(sources, kDeviceDetailsKey, name, false, value)) {
      details[name] = std::move(value);
    } else if (std::wstring(name) == L"Sid") {
      return false;  // without its Sid the cache counts as absent
    }
  }
  return true;
}

bool getDeviceDetailsFromOS(const DeviceSources& sources, DeviceDetails& details) {
  details.clear();
  platform::MachineAccountId account{};
  if (platform::GetMachineAccountId(sources.machineIdFiles, account) != 0) return false;
  Bytes sid(kSidBufferSize, 0);
  // Fills bytes 0 to 15 and leaves 16 to 31 zero. Those zeros become part of the device
  // identifier, so trimming them would change its digest.
  std::copy(account.begin(), account.end(), sid.begin());
  details[L"Sid"] = std::move(sid);
  for (const wchar_t* name : {L"DigitalProductId", L"DigitalProductId4"}) {
    Bytes value;
    if (getBinaryRegistryKey(sources, kCurrentVersionKey, name, TLRuntime::Utils::IsOs_Wow64(),
                             value)) {
      // A missing product identifier is left out of the map and is no failure.
      details[name] = std::move(value);
    }
  }
  return true;
}

bool getUDIDNonceFromRegistry(const DeviceSources& sources, Bytes& nonce) {
  platform::RegistryValue found;
  if (!QueryLocalMachine(sources, kDeviceDetailsKey, L"Nonce", found)) return false;
  // The view stores a DWORD as its 4 little-endian bytes, the order the identifier uses.
  if (found.type != platform::kRegistryTypeDword || found.data.size() != 4) return false;
  // Unlike getBinaryRegistryKey, this keeps what the caller already had in `nonce`. The value
  // 0x01020304 is appended as 04 03 02 01.
  nonce.insert(nonce.end(), found.data.begin(), found.data.end());
  return true;
}

}  // namespace deviceinfo
