/*
 * Ties events to a list that a waiting thread sleeps on. Construction registers the event,
 * SetEvent marks it and wakes the waiter, and WaitOnEvents collects and resets the marked events
 * under the list's mutex. The list must outlive its events, because an event's destructor reaches
 * back into it.
 */
#include "hostservices/event.h"

#include <algorithm>

#include "hostservices/clock.h"
#include "hostservices/status_codes.h"

namespace tl {

CCEvent::CCEvent(uint32_t& status, CEventList* list, int /*type*/, IEventCB* callback,
                 void* context, uint32_t eventId, void* /*handle*/, int /*handleType*/,
                 const wchar_t* /*name*/)
    : list_(list), callback_(callback), context_(context), id_(eventId) {
  // Without a list the object still exists but is inert: SetEvent returns kErrInvalidArgument and
  // the destructor skips Remove.
  if (list_ == nullptr) {
    status = kErrInvalidArgument;
    return;
  }
  list_->Add(this);
  status = kOk;
}

CCEvent::~CCEvent() {
  if (list_ != nullptr) list_->Remove(this);
}

uint32_t CCEvent::SetEvent(bool /*manual*/) {
  if (list_ == nullptr) return kErrInvalidArgument;
  list_->Signal(this);
  return kOk;
}

void CEventList::Add(CCEvent* event) {
  std::lock_guard<std::mutex> g(mutex_);
  events_.push_back(event);
}

void CEventList::Remove(CCEvent* event) {
  std::lock_guard<std::mutex> g(mutex_);
  events_.erase(std::remove(events_.begin(), events_.end(), event), events_.end());
}

void CEventList::Signal(CCEvent* event) {
  {
    std::lock_guard<std::mutex> g(mutex_);
    event->signalled_ = true;
  }
  cv_.notify_all();
}

uint32_t CEventList::WaitOnEvents(uint32_t milliseconds, bool /*waitAll*/) {
  IClock& clock = CurrentClock();
  std::vector<CCEvent*> fired;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    auto anySignalled = [this] {
      return std::any_of(events_.begin(), events_.end(),
                         [](const CCEvent* e) { return e->signalled_; });
    };
    const uint64_t deadline = clock.NowMs() + milliseconds;
    if (!clock.WaitUntil(lock, cv_, deadline, anySignalled)) return kErrWaitTimeout;
    for (CCEvent* e : events_) {
      if (e->signalled_) {
        // Reset before the callback runs, so a SetEvent made during the callback stays pending for
        // the next wait.
        e->signalled_ = false;
        fired.push_back(e);
      }
    }
  }
  // The mutex is released by now, so a callback can call SetEvent on this list without
  // deadlocking.
  for (CCEvent* e : fired) {
    if (e->callback_ != nullptr) e->callback_->OnEventSignaled(e->context_, e->id_);
  }
  return kOk;
}

}  // namespace tl
