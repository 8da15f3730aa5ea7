// Names of the registry's root keys and value types, for TLRuntime::Utils::GetRegistryValue.
// On Linux the registry is a read-only view of a directory tree (see the README): each root is a
// directory named as the root, each subkey a directory below it, each value a file whose name
// ends in its type ("Name.binary", "Name.dword", "Name.sz").
#ifndef FARCALL_TL_REGISTRY_H
#define FARCALL_TL_REGISTRY_H

#include <cstdint>

enum class TLRegistryRoot : uint32_t {
  HKEY_CLASSES_ROOT = 0x80000000u,
  HKEY_CURRENT_USER = 0x80000001u,
  HKEY_LOCAL_MACHINE = 0x80000002u,
  HKEY_USERS = 0x80000003u,
};

// Value types, with the registry's numbers.
enum TLRegistryValueType : unsigned int {
  TL_REG_NONE = 0,
  TL_REG_SZ = 1,
  TL_REG_EXPAND_SZ = 2,
  TL_REG_BINARY = 3,
  TL_REG_DWORD = 4,
  TL_REG_MULTI_SZ = 7,
};

#endif
