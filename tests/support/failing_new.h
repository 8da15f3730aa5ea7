// Allocation failure on demand, for tests of what happens when memory runs out: the global
// operator new of a test program that links this file throws std::bad_alloc (the nothrow forms
// answer null) on the calling thread only, while armed. Other threads allocate as usual.
#ifndef TESTS_SUPPORT_FAILING_NEW_H
#define TESTS_SUPPORT_FAILING_NEW_H

#include <cstddef>

namespace testsupport {

// From now on this thread's allocations after the first `succeed` ones fail: all of them with
// `sticky`, else only the one. `onFailure`, when given, is called (with `context`) just before the
// first failure is delivered, on the failing thread; it must not allocate. Disarm ends it.
void FailAllocations(size_t succeed, bool sticky, void (*onFailure)(void*) = nullptr,
                     void* context = nullptr);
void DisarmAllocationFailure();
// Whether an armed failure has been delivered since FailAllocations.
bool AllocationFailed();

// Arms for the life of the object.
class ScopedAllocationFailure {
 public:
  ScopedAllocationFailure(size_t succeed, bool sticky) { FailAllocations(succeed, sticky); }
  ~ScopedAllocationFailure() { DisarmAllocationFailure(); }
  ScopedAllocationFailure(const ScopedAllocationFailure&) = delete;
  ScopedAllocationFailure& operator=(const ScopedAllocationFailure&) = delete;
};

}  // namespace testsupport

#endif
