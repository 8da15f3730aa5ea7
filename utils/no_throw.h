// Exported functions must not throw, and the standard library may (std::bad_alloc): every exported
// body runs inside NoThrow, which turns an exception into the function's failure answer.
#ifndef UTILS_NO_THROW_H
#define UTILS_NO_THROW_H

#include <utility>

namespace utils_internal {

template <typename Result, typename Body>
Result NoThrow(Result failure, Body&& body) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (...) {
    return failure;
  }
}

}  // namespace utils_internal

#endif
