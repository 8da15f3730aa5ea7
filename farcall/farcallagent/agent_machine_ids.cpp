// The identifiers that name this machine in every report: the machine identifier (a digest of the
// machine account identifier) and the device's UDID.
#include <openssl/evp.h>

#include <cerrno>
#include <iomanip>
#include <sstream>
#include <vector>

#include "farcall/device_info.h"
#include "farcall/farcallagent/farcall_agent.h"
#include "hostservices/applog.h"
#include "hostservices/settings.h"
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
      platform::MachineIdFiles(tl::LoadHostSettings().machineIdFile), account);
  if (rc == EINVAL) {
    TL_LOG(kFn, 'E', "GetPlatformUID: sid is NOT valid");
    return false;
  }
  if (rc == platform::kMachineAccountDigestFailed) {
    TL_LOG_CODE(kFn, 'E', "HMAC", static_cast<uint32_t>(rc), nullptr, nullptr);
    return false;
  }
  if (rc != 0) {
    // The machine id is this platform's account lookup.
    TL_LOG_CODE(kFn, 'E', "LookupAccountName", static_cast<uint32_t>(rc), nullptr, nullptr);
    return false;
  }
  static const char kDigits[] = "0123456789abcdef";
  for (uint8_t b : account) {
    uid.push_back(kDigits[b >> 4]);
    uid.push_back(kDigits[b & 0x0F]);
  }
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
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  if (context == nullptr) {
    TL_LOG(kFn, 'E', "EVP_MD_CTX_new failed");
    return false;
  }
  unsigned char bytes[64] = {};
  unsigned int length = 0;
  const char* failure = nullptr;
  if (EVP_DigestInit_ex(context, EVP_sha1(), nullptr) != 1) {
    failure = "EVP_DigestInit_ex failed";
  } else if (EVP_DigestUpdate(context, input.data(), input.size()) != 1) {
    failure = "EVP_DigestUpdate failed";
  } else if (EVP_DigestFinal_ex(context, bytes, &length) != 1) {
    failure = "EVP_DigestFinal_ex failed";
  } else if (static_cast<int>(length) != EVP_MD_size(EVP_sha1())) {
    failure = "EVP_DigestFinal_ex returned unexpected length";
  }
  EVP_MD_CTX_free(context);
  if (failure != nullptr) {
    TL_LOG(kFn, 'E', "%s", failure);
    return false;
  }
  std::ostringstream text;
  text << std::hex << std::setfill('0');
  for (unsigned int i = 0; i < length; ++i) text << std::setw(2) << static_cast<unsigned int>(bytes[i]);
  digest = text.str();
  return true;
}
