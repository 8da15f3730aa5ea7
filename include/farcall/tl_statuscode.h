// The result of the functions and classes that the library exports to sibling modules. A signed
// 32-bit value: 0 is success, failures are negative.
#ifndef FARCALL_TL_STATUSCODE_H
#define FARCALL_TL_STATUSCODE_H

#include <cstdint>

// X(constant, value, name): the results with the names logs and tools give them.
#define TL_STATUSCODE_LIST(X)                                                                      \
  X(TL_STATUS_SUCCESS, 0, "success")                                                               \
  X(TL_STATUS_FAILURE, -9999, "failure")                                                           \
  X(TL_STATUS_FILE_ERROR, -9995, "file error")                                                     \
  X(TL_STATUS_INVALID_ARGUMENT, -9994, "invalid argument")                                         \
  /* The caller's buffer is missing or too small; the length argument now holds the size */        \
  /* needed. */                                                                                    \
  X(TL_STATUS_BUFFER_TOO_SMALL, -9992, "buffer too small")                                         \
  X(TL_STATUS_NOT_FOUND, -9989, "not found")                                                       \
  X(TL_STATUS_IN_USE, -9988, "in use")                                                             \
  X(TL_STATUS_LOAD_ERROR, -9987, "load error")

#define TL_STATUSCODE_ENUMERATOR(constant, value, name) constant = value,
enum TL_STATUSCODE : int32_t { TL_STATUSCODE_LIST(TL_STATUSCODE_ENUMERATOR) };
#undef TL_STATUSCODE_ENUMERATOR

#endif
