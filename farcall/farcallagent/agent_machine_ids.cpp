// The identifiers that name this machine in every report: the machine identifier (a digest of the
// machine account identifier) and the device's UDID.
#include <cerrno>
#include <vector>

#include "farcall/device_info.h"
#include "farcall/farcallagent/farcall_agent.h"
#include "hostservices/applog.h"
#include "hostservices/hex_text.h"
#include "hostservices/settings.h"
#include "hostservices/sha1.h"
#include "platform/machine_account.h"
#include "platform/text_conversion.h"

namespace {

constexpr unsigned int kUdidCapacity = 41;

}  // namespace

bool CFarcallAgent::GetPlatformUID(std::string& uid) {
  static const char kFn[] = "CFarcallAgent::GetPlatformUID";
  uid.clear();
  platform::MachineAccountId account{};
  const int rc = platform::GetMachineAccountId(
      platform::MachineIdFiles(hostSettings_.machineIdFile), account);
  if (rc == EINVAL) {
    // Exact text, inherited: log readers match it ("sid", the old name of the machine id).
    TL_LOG(kFn, 'E', "GetPlatformUID: sid is NOT valid");
    return false;
  }
  if (rc == platform::kMachineAccountDigestFailed) {
    TL_LOG_CODE(kFn, 'E', "HMAC", static_cast<uint32_t>(rc), nullptr, nullptr);
    return false;
  }
  if (rc != 0) {
    // The machine id is this platform's account lookup.
    // Exact operation name, inherited: log readers match it.
    TL_LOG_ERRNO(kFn, 'E', "LookupAccountName", rc, nullptr, nullptr);
    return false;
  }
  tl::AppendHex(account.data(), account.size(), uid);
  return true;
}

bool CFarcallAgent::GetMachineID(std::string& machineId) {
  std::string uid;
  if (!GetPlatformUID(uid)) return false;
  return SHA1Hash(uid, machineId);
}

bool CFarcallAgent::GetUDID(std::string& udid) {
  static const char kFn[] = "CFarcallAgent::GetUDID";
  std::vector<wchar_t> buffer(kUdidCapacity, L'\0');
  unsigned int length = kUdidCapacity;
  CDeviceInfo deviceInfo;
  wchar_t* data = buffer.data();
  TL_STATUSCODE status = deviceInfo.GetUDID(data, length);
  if (status == TL_STATUS_BUFFER_TOO_SMALL) {
    buffer.assign(length, L'\0');
    data = buffer.data();
    status = deviceInfo.GetUDID(data, length);
    if (status != TL_STATUS_SUCCESS) {
      TL_LOG(kFn, 'E', "Error (%x) in getting UDID", static_cast<uint32_t>(status));
      return false;
    }
  } else if (status != TL_STATUS_SUCCESS) {
    TL_LOG(kFn, 'W', "Error (%x) in getting UDID", static_cast<uint32_t>(status));
    return false;
  }
  buffer.back() = L'\0';  // the copy terminates; this keeps the read below bounded regardless
  udid = platform::WideToUtf8(std::wstring(buffer.data()));
  return true;
}

bool CFarcallAgent::SHA1Hash(const std::string& input, std::string& digest) {
  static const char kFn[] = "CFarcallAgent::SHA1Hash";
  unsigned char bytes[tl::kSha1Size];
  const char* failure = nullptr;
  switch (tl::ComputeSha1(input.data(), input.size(), bytes)) {
    case tl::Sha1Failure::kNone: break;
    case tl::Sha1Failure::kContext: failure = "EVP_MD_CTX_new failed"; break;
    case tl::Sha1Failure::kInit: failure = "EVP_DigestInit_ex failed"; break;
    case tl::Sha1Failure::kUpdate: failure = "EVP_DigestUpdate failed"; break;
    case tl::Sha1Failure::kFinal: failure = "EVP_DigestFinal_ex failed"; break;
    case tl::Sha1Failure::kLength: failure = "EVP_DigestFinal_ex returned unexpected length"; break;
  }
  if (failure != nullptr) {
    TL_LOG(kFn, 'E', "%s", failure);
    return false;
  }
  std::string text;
  tl::AppendHex(bytes, sizeof bytes, text);
  digest = std::move(text);
  return true;
}
