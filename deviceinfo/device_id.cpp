#include "deviceinfo/device_id.h"

#include "hostservices/hex_text.h"
#include "hostservices/sha1.h"

namespace deviceinfo {

const wchar_t kEmptyInputDigest[] = L"da39a3ee5e6b4b0d3255bfef95601890afd80709";

TL_STATUSCODE ComputeDeviceId(const DeviceSources& sources, Bytes& deviceId) {
  deviceId.clear();
  DeviceDetails details;
  if (!getDeviceDetailsFromCache(sources, details) && !getDeviceDetailsFromOS(sources, details)) {
    return TL_STATUS_FAILURE;
  }
  // Each part goes in front of what came before, so the last taken leads.
  for (const wchar_t* name : kDetailNames) {
    const auto it = details.find(name);
    if (it != details.end()) deviceId.insert(deviceId.begin(), it->second.begin(), it->second.end());
  }
  Bytes nonce;
  if (getUDIDNonceFromRegistry(sources, nonce)) deviceId.insert(deviceId.begin(), nonce.begin(), nonce.end());
  return TL_STATUS_SUCCESS;
}

TL_STATUSCODE getSHA1Hash(const unsigned char* data, size_t length, std::wstring& text) {
  if (data == nullptr) return TL_STATUS_INVALID_ARGUMENT;
  unsigned char digest[tl::kSha1Size];
  if (tl::ComputeSha1(data, length, digest) != tl::Sha1Failure::kNone) return TL_STATUS_FAILURE;
  std::wstring hex;
  tl::AppendHex(digest, sizeof digest, hex);
  text = std::move(hex);
  return TL_STATUS_SUCCESS;
}

TL_STATUSCODE DeviceIdCache::Get(Bytes& deviceId, const Compute& compute) {
  deviceId.clear();
  std::lock_guard<std::mutex> lock(mutex_);
  if (!stored_.empty()) {
    deviceId = stored_;
    return TL_STATUS_SUCCESS;
  }
  Bytes computed;
  const TL_STATUSCODE status = compute(computed);
  if (status != TL_STATUS_SUCCESS) return status;
  stored_ = computed;
  deviceId = std::move(computed);
  return TL_STATUS_SUCCESS;
}

DeviceIdCache& ProcessDeviceIdCache() {
  // Destroyed when the library is unloaded, so a host that loads it again leaks nothing; a module
  // that links this library is unloaded before it, so its calls have ended by then.
  static DeviceIdCache cache;
  return cache;
}

}  // namespace deviceinfo
