/*
 * Replaces the global operator new and delete with malloc and free, and asks ShouldFail before
 * each allocation. FailAllocations sets the thread-local state that ShouldFail counts down, so a
 * test arms, runs its code, then disarms.
 */
#include "tests/support/failing_new.h"

#include <cstdlib>
#include <new>

namespace testsupport {
namespace {

struct FailureState {
  bool armed = false;
  bool sticky = false;
  bool failed = false;
  size_t remaining = 0;
  void (*onFailure)(void*) = nullptr;
  void* context = nullptr;
};

thread_local FailureState t_state;

bool ShouldFail() {
  FailureState& s = t_state;
  if (!s.armed) return false;
  // With `succeed` 2, remaining goes 2, 1, 0 over two successful calls and the third one fails.
  if (s.remaining > 0) {
    --s.remaining;
    return false;
  }
  // The state is still armed and `failed` still false here, so an allocation inside the callback
  // would re-enter this line and recurse.
  if (!s.failed && s.onFailure != nullptr) s.onFailure(s.context);
  s.failed = true;
  if (!s.sticky) s.armed = false;
  return true;
}

void* Allocate(size_t size) {
  if (ShouldFail()) throw std::bad_alloc();
  // malloc(0) may return null, which would pass for exhausted memory, so a zero size asks for one
  // byte.
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void* AllocateOrNull(size_t size) noexcept {
  if (ShouldFail()) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

void FailAllocations(size_t succeed, bool sticky, void (*onFailure)(void*), void* context) {
  t_state = FailureState{true, sticky, false, succeed, onFailure, context};
}

// Leaves `failed` untouched, so AllocationFailed still answers after disarming; the next
// FailAllocations resets it.
void DisarmAllocationFailure() { t_state.armed = false; }

bool AllocationFailed() { return t_state.failed; }

}  // namespace testsupport

void* operator new(size_t size) { return testsupport::Allocate(size); }
void* operator new[](size_t size) { return testsupport::Allocate(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  return testsupport::AllocateOrNull(size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  return testsupport::AllocateOrNull(size);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
