// The host library's 32-bit result codes. 0 is success; failures carry the 0xFE.. family.
// StatusCodeName (status_names.h) names each of them, and every other family's codes.
#ifndef HOSTSERVICES_STATUS_CODES_H
#define HOSTSERVICES_STATUS_CODES_H

#include <cstdint>

namespace tl {

constexpr uint32_t kOk = 0;
constexpr uint32_t kErrInvalidArgument = 0xFE010001;
constexpr uint32_t kErrNoTimerArmed = 0xFE010002;   // TimeToExpired with no started timer
constexpr uint32_t kErrOutOfMemory = 0xFE010003;
constexpr uint32_t kErrNotFound = 0xFE010004;
constexpr uint32_t kErrIo = 0xFE010005;
constexpr uint32_t kErrWaitTimeout = 0xFE01000C;     // WaitOnEvents: nothing signalled in time
constexpr uint32_t kErrInstanceMissing = 0xFE8D000A; // acquireInstance found no instance

}  // namespace tl

#endif
