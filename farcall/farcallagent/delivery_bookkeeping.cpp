#include "farcall/farcallagent/delivery_bookkeeping.h"

#include <cstdio>
#include <system_error>
#include <utility>

#include "hostservices/applog.h"
#include "hostservices/sha256.h"

namespace farcall {

DeliveryBookkeeping::DeliveryBookkeeping(std::string dataDirectory, const char* function,
                                         bool inStep)
    : dataDirectory_(std::move(dataDirectory)), function_(function), inStep_(inStep) {}

DeliveryBookkeeping::~DeliveryBookkeeping() {
  Finish();
  {
    std::lock_guard<std::mutex> g(mutex_);
    ending_ = true;
  }
  changed_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void DeliveryBookkeeping::Hand(const SentLedgerEntry& entry, const std::string& file,
                               const std::string& shown, UnhashedReport unhashed) {
  Job job{entry, file, shown, std::move(unhashed)};
  std::unique_lock<std::mutex> lock(mutex_);
  if (!worker_.joinable() && !noWorker_) {
    try {
      worker_ = std::thread([this] { Work(); });
    } catch (const std::system_error&) {
      noWorker_ = true;
    }
  }
  if (noWorker_) {
    lock.unlock();
    std::vector<Job> alone;
    alone.push_back(std::move(job));
    std::vector<std::string> kept = Settle(std::move(alone));
    lock.lock();
    undeleted_.insert(undeleted_.end(), kept.begin(), kept.end());
    return;
  }
  changed_.wait(lock, [this] { return waiting_.size() < kMostWaiting; });
  waiting_.push_back(std::move(job));
  changed_.notify_all();
  if (inStep_) changed_.wait(lock, [this] { return waiting_.empty() && !settling_; });
}

std::vector<std::string> DeliveryBookkeeping::Finish() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return waiting_.empty() && !settling_; });
  return std::exchange(undeleted_, {});
}

void DeliveryBookkeeping::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return ending_ || !waiting_.empty(); });
    if (waiting_.empty()) return;  // ending, and nothing left
    std::vector<Job> batch = std::exchange(waiting_, {});
    settling_ = true;
    changed_.notify_all();  // room for Hand again
    lock.unlock();
    std::vector<std::string> kept = Settle(std::move(batch));
    lock.lock();
    undeleted_.insert(undeleted_.end(), kept.begin(), kept.end());
    settling_ = false;
    changed_.notify_all();
  }
}

std::vector<std::string> DeliveryBookkeeping::Settle(std::vector<Job> jobs) const {
  std::vector<SentLedgerEntry> entries;
  entries.reserve(jobs.size());
  for (Job& job : jobs) {
    if (job.entry.sha256.empty() && job.unhashed.body) {
      job.entry.sha256 = tl::Sha256Hex(job.unhashed.content, job.entry.size);
    }
    job.unhashed = {};  // the body is needed no longer
    entries.push_back(job.entry);
  }
  // A ledger that cannot be written is logged there; the reports go regardless (the server has
  // them, and one kept would only be posted again).
  RecordSent(dataDirectory_, entries);
  std::vector<std::string> kept;
  for (const Job& job : jobs) {
    if (job.file.empty()) continue;
    if (std::remove(job.file.c_str()) != 0) {
      TL_LOG(function_, 'W', "Can't remove %s", job.shown.c_str());
      kept.push_back(job.file);
    }
    // Exact text, inherited: log readers match it (the leading space included).
    TL_LOG(function_, 'I', " File posted to Farcall server");
    TL_LOG_EVENT(tl::Event(tl::LogEvent::kDelivered, job.shown, job.entry.size,
                           job.entry.httpStatus),
                 function_, 'I', "Report %s delivered, HTTP status %u", job.shown.c_str(),
                 job.entry.httpStatus);
  }
  return kept;
}

}  // namespace farcall
