/*
 * Polled one-shot timers: a CTimer joins its CTimerList on construction and leaves it on
 * destruction, so the list must outlive its timers. Starting or stopping only changes the timer's
 * fields under the list's mutex; nothing fires until some thread calls CheckExpired. TimeToExpired
 * tells such a thread how long it may wait.
 */
#include "hostservices/timer.h"

#include <algorithm>

#include "hostservices/clock.h"
#include "hostservices/status_codes.h"

namespace tl {

CTimer::CTimer(uint32_t& status, CTimerList* list, ITimerCB* callback, void* context,
               uint32_t timerId)
    : list_(list), callback_(callback), context_(context), id_(timerId) {
  // A null list_ marks a timer that never joined a list: StartTimer and StopTimer then refuse, and
  // the destructor skips Remove.
  if (list_ == nullptr || callback_ == nullptr) {
    list_ = nullptr;
    status = kErrInvalidArgument;
    return;
  }
  list_->Add(this);
  status = kOk;
}

CTimer::~CTimer() {
  if (list_ != nullptr) list_->Remove(this);
}

uint32_t CTimer::StartTimer(uint32_t milliseconds) {
  if (list_ == nullptr) return kErrInvalidArgument;
  const uint64_t now = CurrentClock().NowMs();
  std::lock_guard<std::mutex> g(list_->mutex_);
  armed_ = true;
  dueMs_ = now + milliseconds;
  sequence_ = ++list_->armSequence_;
  return kOk;
}

uint32_t CTimer::StopTimer() {
  if (list_ == nullptr) return kErrInvalidArgument;
  std::lock_guard<std::mutex> g(list_->mutex_);
  armed_ = false;
  return kOk;
}

void CTimerList::Add(CTimer* timer) {
  std::lock_guard<std::mutex> g(mutex_);
  timers_.push_back(timer);
}

void CTimerList::Remove(CTimer* timer) {
  std::lock_guard<std::mutex> g(mutex_);
  timers_.erase(std::remove(timers_.begin(), timers_.end(), timer), timers_.end());
}

uint32_t CTimerList::TimeToExpired(uint32_t& milliseconds) {
  const uint64_t now = CurrentClock().NowMs();
  std::lock_guard<std::mutex> g(mutex_);
  bool any = false;
  uint64_t earliest = 0;
  for (const CTimer* t : timers_) {
    if (t->armed_ && (!any || t->dueMs_ < earliest)) {
      earliest = t->dueMs_;
      any = true;
    }
  }
  if (!any) return kErrNoTimerArmed;
  // The test keeps the unsigned subtraction from wrapping: due at 900 with now 1000 gives 0.
  const uint64_t left = earliest > now ? earliest - now : 0;
  milliseconds = left > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(left);
  return kOk;
}

uint32_t CTimerList::CheckExpired() {
  const uint64_t now = CurrentClock().NowMs();
  uint64_t horizon;
  {
    std::lock_guard<std::mutex> g(mutex_);
    // Starts made by callbacks get a higher sequence and are skipped below, so a timer restarted
    // with 0 ms cannot keep this loop running.
    horizon = armSequence_;
  }
  for (;;) {
    CTimer* due = nullptr;
    ITimerCB* callback = nullptr;
    void* context = nullptr;
    uint32_t id = 0;
    {
      std::lock_guard<std::mutex> g(mutex_);
      // Scanned afresh on each pass, because a callback may have changed the list.
      for (CTimer* t : timers_) {
        if (!t->armed_ || t->dueMs_ > now || t->sequence_ > horizon) continue;
        if (due == nullptr || t->dueMs_ < due->dueMs_ ||
            (t->dueMs_ == due->dueMs_ && t->sequence_ < due->sequence_)) {
          due = t;
        }
      }
      if (due == nullptr) return kOk;
      // Disarmed before the callback, so a restart made there survives. The fields are copied
      // because the callback may destroy the timer.
      due->armed_ = false;
      callback = due->callback_;
      context = due->context_;
      id = due->id_;
    }
    callback->OnTimerExpired(context, id);
  }
}

}  // namespace tl
