// Events of the host library. An event belongs to one event list; `SetEvent` signals it from any
// thread and `CEventList::WaitOnEvents` (on the waiting thread) blocks without polling until an
// event is signalled or the time runs out, then runs the signalled events' callbacks.
//
// Thread rule: SetEvent from any thread; WaitOnEvents from one thread at a time; an event must not
// be destroyed while WaitOnEvents may run its callback.
#ifndef HOSTSERVICES_EVENT_H
#define HOSTSERVICES_EVENT_H

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace tl {

class IEventCB {
 public:
  virtual void OnEventSignaled(void* context, uint32_t eventId) = 0;
  virtual ~IEventCB() = default;
};

class CCEvent;

class CEventList {
 public:
  CEventList() = default;
  CEventList(const CEventList&) = delete;
  CEventList& operator=(const CEventList&) = delete;

  // 0 when an event was signalled (its callback has run and it is reset), kErrWaitTimeout when
  // `milliseconds` passed on the module's clock without a signal. `waitAll` is accepted for the
  // host's signature; the list wakes on the first signalled event.
  uint32_t WaitOnEvents(uint32_t milliseconds, bool waitAll);

 private:
  friend class CCEvent;
  void Add(CCEvent* event);
  void Remove(CCEvent* event);
  void Signal(CCEvent* event);

  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<CCEvent*> events_;  // weak
};

class CCEvent {
 public:
  // Event type 1 resets itself when the wait has seen it. `callback` is weak; handle and name are
  // accepted for the host's signature and not used on this platform. `status` receives 0 or a code.
  CCEvent(uint32_t& status, CEventList* list, int type, IEventCB* callback, void* context,
          uint32_t eventId, void* handle, int handleType, const wchar_t* name);
  ~CCEvent();
  CCEvent(const CCEvent&) = delete;
  CCEvent& operator=(const CCEvent&) = delete;

  // 0 on success. `manual` is accepted for the host's signature.
  uint32_t SetEvent(bool manual);
  uint32_t Id() const { return id_; }

 private:
  friend class CEventList;
  CEventList* list_;    // weak
  IEventCB* callback_;  // weak
  void* context_;
  uint32_t id_;
  bool signalled_ = false;  // guarded by list_->mutex_
};

}  // namespace tl

#endif
