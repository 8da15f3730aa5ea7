// One-shot timers of the host library. A started timer fires once: the next
// CTimerList::CheckExpired at or after its due time calls its callback on the calling thread.
// StartTimer on a running timer moves its due time.
//
// Thread rule: every operation may be called from any thread; callbacks run on the thread that
// calls CheckExpired, without the list's lock, so a callback may start or destroy timers.
#ifndef HOSTSERVICES_TIMER_H
#define HOSTSERVICES_TIMER_H

#include <cstdint>
#include <mutex>
#include <vector>

namespace tl {

class ITimerCB {
 public:
  virtual void OnTimerExpired(void* context, uint32_t timerId) = 0;
  virtual ~ITimerCB() = default;
};

class CTimer;

class CTimerList {
 public:
  CTimerList() = default;
  CTimerList(const CTimerList&) = delete;
  CTimerList& operator=(const CTimerList&) = delete;

  // Milliseconds until the next started timer is due (0 when one is overdue, capped at
  // 0xFFFFFFFF); kErrNoTimerArmed when no timer is started.
  uint32_t TimeToExpired(uint32_t& milliseconds);
  // Fires, in due order, every timer that was started before this call and is due now.
  uint32_t CheckExpired();

 private:
  friend class CTimer;
  void Add(CTimer* timer);
  void Remove(CTimer* timer);

  std::mutex mutex_;
  std::vector<CTimer*> timers_;  // weak
  uint64_t armSequence_ = 0;     // orders starts, so a timer restarted by a callback waits a turn
};

class CTimer {
 public:
  // `callback` is weak. `status` receives 0 or a code.
  CTimer(uint32_t& status, CTimerList* list, ITimerCB* callback, void* context, uint32_t timerId);
  ~CTimer();
  CTimer(const CTimer&) = delete;
  CTimer& operator=(const CTimer&) = delete;

  // Arms the timer `milliseconds` from now on the module's clock; 0 on success.
  uint32_t StartTimer(uint32_t milliseconds);
  uint32_t StopTimer();
  uint32_t Id() const { return id_; }

 private:
  friend class CTimerList;
  CTimerList* list_;    // weak
  ITimerCB* callback_;  // weak
  void* context_;
  uint32_t id_;
  bool armed_ = false;    // guarded by list_->mutex_
  uint64_t dueMs_ = 0;    // guarded by list_->mutex_
  uint64_t sequence_ = 0; // guarded by list_->mutex_
};

}  // namespace tl

#endif
