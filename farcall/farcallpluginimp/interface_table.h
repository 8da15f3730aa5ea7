#ifndef FARCALL_INTERFACE_TABLE_H
#define FARCALL_INTERFACE_TABLE_H

#include <cstring>

#include "farcall/plugin.h"

namespace farcall {

// Same length and the same bytes: case-sensitive, whole string.
inline bool IdentifierEquals(const char* identifier, const char* known) {
  return identifier != nullptr && std::strcmp(identifier, known) == 0;
}

}  // namespace farcall

#endif
