// The device identifier (the bytes the UDID digests) and its process-wide cache.
#ifndef DEVICEINFO_DEVICE_ID_H
#define DEVICEINFO_DEVICE_ID_H

#include <functional>
#include <mutex>
#include <string>

#include "deviceinfo/device_details.h"
#include "farcall/tl_statuscode.h"

namespace deviceinfo {

// The UDID of an empty device identifier: SHA-1 of empty input.
extern const wchar_t kEmptyInputDigest[];

// Nonce, then "DigitalProductId4", "DigitalProductId" and "Sid", each only when found; the
// details come from the cache key, else from the system. TL_STATUS_FAILURE when neither has them.
TL_STATUSCODE ComputeDeviceId(const DeviceSources& sources, Bytes& deviceId);

// SHA-1 of the bytes as 40 lower-case hexadecimal digits. Null data: TL_STATUS_INVALID_ARGUMENT.
TL_STATUSCODE getSHA1Hash(const unsigned char* data, size_t length, std::wstring& text);

// One stored device identifier. Get answers the stored one when it is not empty, otherwise
// computes, stores and answers the new one; an empty result is stored but not reused.
// Thread rule: safe from any thread; the lock is held across the computation, so concurrent
// callers compute once and never see a partly stored value.
class DeviceIdCache {
 public:
  using Compute = std::function<TL_STATUSCODE(Bytes&)>;
  TL_STATUSCODE Get(Bytes& deviceId, const Compute& compute);

 private:
  std::mutex mutex_;
  Bytes stored_;  // guarded by mutex_
};

// The cache that every CDeviceInfo of the process shares.
DeviceIdCache& ProcessDeviceIdCache();

}  // namespace deviceinfo

#endif
