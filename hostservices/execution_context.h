// The host's execution context: one shared instance per id (a multiton), holding the event list
// and the timer list that the agent's loop waits on. Instances are reference counted: every
// successful CreateMultitonInstance or acquireInstance is matched by one releaseInstance.
//
// Thread rule: the static operations are safe from any thread.
#ifndef HOSTSERVICES_EXECUTION_CONTEXT_H
#define HOSTSERVICES_EXECUTION_CONTEXT_H

#include <cstdint>

#include "hostservices/event.h"
#include "hostservices/timer.h"

namespace tl {

class CExecutionContext {
 public:
  // Creates instance `id`, or takes a reference to the existing one; 0 on success.
  static uint32_t CreateMultitonInstance(CExecutionContext** instance, uint32_t id);
  // A new reference to instance `id`, or null when it does not exist.
  static CExecutionContext* acquireInstance(uint32_t id);
  // Drops one reference; the last one destroys the instance.
  void releaseInstance();

  CEventList& GetEventList() { return events_; }
  CTimerList& GetTimerList() { return timers_; }
  uint32_t Id() const { return id_; }

  CExecutionContext(const CExecutionContext&) = delete;
  CExecutionContext& operator=(const CExecutionContext&) = delete;

 private:
  explicit CExecutionContext(uint32_t id) : id_(id) {}
  ~CExecutionContext() = default;

  uint32_t id_;
  uint32_t references_ = 0;  // guarded by the registry's lock
  CEventList events_;
  CTimerList timers_;
};

// Holds one acquired reference for a scope.
template <typename T>
class CInstanceSmartPtr {
 public:
  explicit CInstanceSmartPtr(uint32_t id) : instance_(T::acquireInstance(id)) {}
  ~CInstanceSmartPtr() {
    if (instance_ != nullptr) instance_->releaseInstance();
  }
  CInstanceSmartPtr(const CInstanceSmartPtr&) = delete;
  CInstanceSmartPtr& operator=(const CInstanceSmartPtr&) = delete;
  T* get() const { return instance_; }
  T* operator->() const { return instance_; }
  explicit operator bool() const { return instance_ != nullptr; }

 private:
  T* instance_;
};

}  // namespace tl

#endif
