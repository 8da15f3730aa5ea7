// CDeviceInfo: the exported face of the device identity. The work happens in this folder's
// internal functions, over sources taken from the settings at each call.
#include "farcall/device_info.h"

#include <string>
#include <vector>

#include "deviceinfo/device_id.h"
#include "deviceinfo/device_sources.h"
#include "deviceinfo/smbios_walk.h"
#include "farcall/tl_utils.h"
#include "hostservices/safe_string.h"
#include "platform/host_name.h"
#include "platform/smbios.h"
#include "platform/text_conversion.h"

namespace {

constexpr unsigned int kUdidCapacity = 41;  // 40 digits and the terminator
constexpr unsigned int kSystemTypeCapacity = 4;

// Copies `text` with its terminator when it fits; otherwise stores the size needed.
TL_STATUSCODE CopyOut(const std::wstring& text, wchar_t* buffer, unsigned int& capacity) {
  const size_t needed = text.size() + 1;
  if (buffer == nullptr || needed > capacity) {
    capacity = static_cast<unsigned int>(needed);
    return TL_STATUS_BUFFER_TOO_SMALL;
  }
  tl::safe_strlcpyW(buffer, text.c_str(), capacity);
  return TL_STATUS_SUCCESS;
}

// The process-wide device identifier, computed at the first call that needs it. Kept out of the
// class, so that sibling modules see only what they may call.
TL_STATUSCODE ProcessDeviceId(std::vector<unsigned char>& deviceId) {
  return deviceinfo::ProcessDeviceIdCache().Get(deviceId, [](deviceinfo::Bytes& computed) {
    return deviceinfo::ComputeDeviceId(deviceinfo::SourcesFromSettings(), computed);
  });
}

// Exported operations must not throw; the standard library may (std::bad_alloc).
template <typename Body>
TL_STATUSCODE Guarded(Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return TL_STATUS_FAILURE;
  }
}

}  // namespace

CDeviceInfo::CDeviceInfo() = default;
CDeviceInfo::~CDeviceInfo() = default;

TL_STATUSCODE CDeviceInfo::GetUDID(wchar_t*& buffer, unsigned int& capacity) {
  return Guarded([&] {
    std::vector<unsigned char> deviceId;
    if (ProcessDeviceId(deviceId) != TL_STATUS_SUCCESS) return TL_STATUS_FAILURE;
    if (buffer == nullptr || capacity < kUdidCapacity) {
      capacity = kUdidCapacity;
      return TL_STATUS_BUFFER_TOO_SMALL;
    }
    std::wstring text = deviceinfo::kEmptyInputDigest;
    if (!deviceId.empty() &&
        deviceinfo::getSHA1Hash(deviceId.data(), deviceId.size(), text) != TL_STATUS_SUCCESS) {
      return TL_STATUS_FAILURE;
    }
    tl::safe_strlcpyW(buffer, text.c_str(), capacity);
    return TL_STATUS_SUCCESS;
  });
}

TL_STATUSCODE CDeviceInfo::GetHostName(wchar_t* buffer, unsigned int& capacity) {
  return Guarded([&] {
    std::string name;
    if (platform::GetFullyQualifiedHostName(name) != 0) return TL_STATUS_FAILURE;
    const TL_STATUSCODE status = CopyOut(platform::Utf8ToWide(name), buffer, capacity);
    if (status == TL_STATUS_SUCCESS) {
      capacity = static_cast<unsigned int>(tl::safe_strnlenW(buffer, capacity) + 1);
    }
    return status;
  });
}

TL_STATUSCODE CDeviceInfo::GetManufacturerName(wchar_t* buffer, unsigned int& capacity) {
  return Guarded([&] {
    std::string table;
    // A machine without readable firmware tables has no manufacturer to tell.
    if (platform::ReadSmbiosTable(deviceinfo::SourcesFromSettings().firmwareTables, table) != 0) {
      return TL_STATUS_NOT_FOUND;
    }
    std::string manufacturer;
    const TL_STATUSCODE status = deviceinfo::FindSystemManufacturer(
        reinterpret_cast<const unsigned char*>(table.data()), table.size(), manufacturer);
    if (status != TL_STATUS_SUCCESS) return status;
    const std::wstring wide = platform::Utf8ToWide(manufacturer);
    if (wide.empty()) return TL_STATUS_NOT_FOUND;
    return CopyOut(wide, buffer, capacity);
  });
}

TL_STATUSCODE CDeviceInfo::GetSystemType(wchar_t* buffer, unsigned int& capacity) {
  return Guarded([&] {
    if (buffer == nullptr || capacity < kSystemTypeCapacity) {
      capacity = kSystemTypeCapacity;
      return TL_STATUS_BUFFER_TOO_SMALL;
    }
    tl::safe_strlcpyW(buffer, TLRuntime::Utils::IsOs_Wow64() ? L"x64" : L"x86", capacity);
    capacity = kSystemTypeCapacity;
    return TL_STATUS_SUCCESS;
  });
}
