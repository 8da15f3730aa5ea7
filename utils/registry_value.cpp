// Registry values through the read-only registry view of the platform layer.
#include <cstring>

#include "farcall/tl_utils.h"
#include "hostservices/settings.h"
#include "platform/registry_view.h"
#include "platform/text_conversion.h"
#include "utils/no_throw.h"

namespace TLRuntime {
namespace Utils {
namespace {

const char* RootName(TLRegistryRoot root) {
  switch (root) {
    case TLRegistryRoot::HKEY_CLASSES_ROOT: return "HKEY_CLASSES_ROOT";
    case TLRegistryRoot::HKEY_CURRENT_USER: return "HKEY_CURRENT_USER";
    case TLRegistryRoot::HKEY_LOCAL_MACHINE: return "HKEY_LOCAL_MACHINE";
    case TLRegistryRoot::HKEY_USERS: return "HKEY_USERS";
  }
  // Reached by a value cast from outside the enumerators; GetRegistryValue answers it as an
  // invalid argument.
  return nullptr;
}

bool IsStringType(uint32_t type) {
  return type == TL_REG_SZ || type == TL_REG_EXPAND_SZ || type == TL_REG_MULTI_SZ;
}

}  // namespace

// `size` is the buffer's capacity on entry and the data's byte count on success. When the buffer
// is too small, `size` becomes the count needed, while `buffer` and `type` stay as they were, so
// the caller can allocate and call again. The other failures change none of the three.
TL_STATUSCODE GetRegistryValue(TLRegistryRoot root, const std::wstring& subkey,
                               const std::wstring& name, unsigned char* buffer,
                               unsigned int& size, unsigned int& type, bool /*use64BitView*/) {
  return utils_internal::NoThrow(TL_STATUS_FAILURE, [&] {
    if (buffer == nullptr || size == 0) return TL_STATUS_INVALID_ARGUMENT;
    const char* rootName = RootName(root);
    if (rootName == nullptr) return TL_STATUS_INVALID_ARGUMENT;
    platform::RegistryKey key;
    if (key.Open(tl::LoadHostSettings().registryRoot, rootName, platform::WideToName(subkey)) != 0) {
      return TL_STATUS_FAILURE;
    }
    platform::RegistryValue value;
    if (key.QueryValue(platform::WideToName(name), value) != 0) return TL_STATUS_FAILURE;
    if (value.data.size() > size) {
      size = static_cast<unsigned int>(value.data.size());
      return TL_STATUS_BUFFER_TOO_SMALL;
    }
    type = value.type;
    std::memcpy(buffer, value.data.data(), value.data.size());
    // Text gets one zero byte after it if there is room, and `size` does not count it: 5 bytes of
    // data in a buffer of 6 set buffer[5], in a buffer of 5 nothing is added. This must come
    // before the assignment below, as `size` still holds the capacity here.
    if (IsStringType(value.type) && !value.data.empty() && value.data.size() < size) {
      buffer[value.data.size()] = 0;
    }
    size = static_cast<unsigned int>(value.data.size());
    return TL_STATUS_SUCCESS;
  });
}

}  // namespace Utils
}  // namespace TLRuntime
