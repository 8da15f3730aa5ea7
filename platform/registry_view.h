// The read-only registry view: a directory tree rooted at the registry root (the TL_REGISTRY_ROOT
// setting). A root key is a directory named as the root ("HKEY_LOCAL_MACHINE"), each level of a
// key path (levels separated by backslashes) a directory below it, and each value a file whose
// name carries its type: "Name.binary" raw bytes, "Name.dword" 4 bytes little-endian, "Name.sz"
// UTF-8 text.
#ifndef PLATFORM_REGISTRY_VIEW_H
#define PLATFORM_REGISTRY_VIEW_H

#include <cstdint>
#include <string>

namespace platform {

constexpr uint32_t kRegistryTypeString = 1;  // REG_SZ
constexpr uint32_t kRegistryTypeBinary = 3;  // REG_BINARY
constexpr uint32_t kRegistryTypeDword = 4;   // REG_DWORD

// Values larger than this are refused, as the registry itself limits values.
constexpr size_t kRegistryValueMaxBytes = 1 << 20;

struct RegistryValue {
  uint32_t type = 0;
  std::string data;
};

// An open key. Key levels and value names are names, never paths: an empty level is skipped,
// while ".", ".." or a level holding "/" cannot be opened (EINVAL), so no key path leaves the view.
class RegistryKey {
 public:
  RegistryKey() = default;
  ~RegistryKey();
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;

  // Answers 0, or the errno of the failure (ENOENT for a missing key, EINVAL for a bad level).
  int Open(const std::string& registryRoot, const std::string& rootName, const std::string& keyPath);
  // Answers 0 with the value; ENOENT when the key has no such value, EINVAL for a bad name or a
  // ".dword" that is not 4 bytes, EFBIG beyond kRegistryValueMaxBytes, or the errno of the read.
  int QueryValue(const std::string& name, RegistryValue& value) const;
  bool IsOpen() const { return fd_ >= 0; }
  void Close();

 private:
  int fd_ = -1;  // the key's directory, owned
};

}  // namespace platform

#endif
