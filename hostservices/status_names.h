// Names of the status codes, so a code shown in a log or by a tool reads the same everywhere.
//
// Each family of codes names its codes where it defines them: one list of X(constant, value,
// name) that makes both the constants (TL_STATUS_CONSTANT) and the family's table
// (TL_STATUS_NAME), so a code cannot be added without its name. The host library's own families
// (status_codes.h, the XML parser, the certificate helper, the HTTP session) are known to the
// lookup; a family defined above this library (the uploader's, the exported TL_STATUSCODE)
// registers its table with a StatusNameFamily.
#ifndef HOSTSERVICES_STATUS_NAMES_H
#define HOSTSERVICES_STATUS_NAMES_H

#include <cstddef>
#include <cstdint>

// Expansions of a family's list: its constants, and the entries of its table.
#define TL_STATUS_CONSTANT(constant, value, name) constexpr uint32_t constant = value;
#define TL_STATUS_NAME(constant, value, name) {constant, name},

namespace tl {

struct StatusName {
  uint32_t code;
  const char* name;
};

// "connect failed" for 0xFE460010, "success" for 0; a TL_STATUSCODE is passed as its 32 bits
// (TL_STATUS_FAILURE is 0xFFFFD8F1). Null for a code no known or registered family defines.
// Safe from any thread.
const char* StatusCodeName(uint32_t code);

// Registers a family's table for StatusCodeName, for good: made once per family at namespace
// scope (in the family's header or source), so the object and its table outlive every lookup.
// Registration is lock-free: a library's static initialisers may run while other threads look
// codes up.
class StatusNameFamily {
 public:
  template <size_t N>
  explicit StatusNameFamily(const StatusName (&names)[N]) : StatusNameFamily(names, N) {}
  StatusNameFamily(const StatusName* names, size_t count);
  StatusNameFamily(const StatusNameFamily&) = delete;
  StatusNameFamily& operator=(const StatusNameFamily&) = delete;

  // Never unregistered: trivially destructible, so it stays readable to the end of the process.
  ~StatusNameFamily() = default;

 private:
  friend const char* StatusCodeName(uint32_t code);

  const StatusName* names_;  // weak: the family's own table
  size_t count_;
  const StatusNameFamily* next_ = nullptr;  // the family registered before this one
};

}  // namespace tl

#endif
