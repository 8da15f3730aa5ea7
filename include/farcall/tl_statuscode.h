// The result of the functions and classes that the library exports to sibling modules. A signed
// 32-bit value: 0 is success, failures are negative.
#ifndef FARCALL_TL_STATUSCODE_H
#define FARCALL_TL_STATUSCODE_H

#include <cstdint>

enum TL_STATUSCODE : int32_t {
  TL_STATUS_SUCCESS = 0,
  TL_STATUS_FAILURE = -9999,
  TL_STATUS_FILE_ERROR = -9995,
  TL_STATUS_INVALID_ARGUMENT = -9994,
  // The caller's buffer is missing or too small; the length argument now holds the size needed.
  TL_STATUS_BUFFER_TOO_SMALL = -9992,
  TL_STATUS_NOT_FOUND = -9989,
  TL_STATUS_IN_USE = -9988,
  TL_STATUS_LOAD_ERROR = -9987,
};

#endif
