// The host library's 32-bit result codes. 0 is success; failures carry the 0xFE.. family.
// StatusCodeName (status_names.h) names each of them, and every other family's codes.
#ifndef HOSTSERVICES_STATUS_CODES_H
#define HOSTSERVICES_STATUS_CODES_H

#include <cstdint>

#include "hostservices/status_names.h"

// X(constant, value, name) for each code.
#define TL_HOST_STATUS_CODES(X)                                                                    \
  X(kOk, 0, "success")                                                                             \
  X(kErrInvalidArgument, 0xFE010001, "invalid argument")                                           \
  X(kErrNoTimerArmed, 0xFE010002, "no timer armed") /* TimeToExpired with no started timer */      \
  X(kErrOutOfMemory, 0xFE010003, "out of memory")                                                  \
  X(kErrNotFound, 0xFE010004, "not found")                                                         \
  X(kErrIo, 0xFE010005, "input/output error")                                                      \
  X(kErrWaitTimeout, 0xFE01000C, "wait timed out") /* WaitOnEvents: nothing signalled in time */   \
  X(kErrInstanceMissing, 0xFE8D000A, "no such instance") /* acquireInstance found no instance */

namespace tl {

TL_HOST_STATUS_CODES(TL_STATUS_CONSTANT)
inline constexpr StatusName kHostStatusNames[] = {TL_HOST_STATUS_CODES(TL_STATUS_NAME)};

}  // namespace tl

#endif
