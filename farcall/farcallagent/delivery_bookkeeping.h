// What a posting pass does after a server's answer, beside the next post: each report's ledger
// line appended and synced, then (delivered) the report deleted. The server's 2xx comes first, a
// report is deleted only after its line's append and sync (a ledger that cannot be written is
// logged, and the report goes regardless: the server has it), and lines reach the ledger in the
// order they were handed over; only the next report's post runs meanwhile. Lines handed over while a sync
// runs share the next one (one append, one sync), so a slow disk costs a sync a batch, not a
// sync a report.
//
// A crash before a line's sync leaves its report waiting: it is posted again, byte for byte, as
// when the process ends between a 2xx and its line.
//
// In step (TL_POST_IN_STEP, for the fault sweeps that replay file-system calls in order), Hand
// returns only once the worker has settled what it was given: the same code, one report at a
// time.
//
// Thread rule: Hand and Finish on the agent's thread; the worker makes the ledger's and the
// deletions' file-system calls and logs the deliveries.
#ifndef FARCALL_FARCALLAGENT_DELIVERY_BOOKKEEPING_H
#define FARCALL_FARCALLAGENT_DELIVERY_BOOKKEEPING_H

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "farcall/store/sent_ledger.h"

namespace farcall {

// A report's bytes whose digest is still to be taken: `size` bytes at `content`, inside `body`.
struct UnhashedReport {
  std::unique_ptr<uint8_t[]> body;
  const uint8_t* content = nullptr;
};

class DeliveryBookkeeping {
 public:
  // Hand waits while this many are handed over and not taken by the worker: it bounds the memory
  // the bodies to hash take and the answers a crash can leave unrecorded (this many beside the
  // batch being settled). One is enough to post the next report while a line is synced, and keeps
  // what a crash can make a server receive twice to two reports.
  static constexpr size_t kMostWaiting = 1;

  // `dataDirectory` holds the ledger (with its trailing separator); `function` names the log lines.
  DeliveryBookkeeping(std::string dataDirectory, const char* function, bool inStep);
  ~DeliveryBookkeeping();  // Finish, then the worker ends
  DeliveryBookkeeping(const DeliveryBookkeeping&) = delete;
  DeliveryBookkeeping& operator=(const DeliveryBookkeeping&) = delete;

  // A report whose post ended its stay in the queue: `entry` goes to the ledger (its sha256, when
  // empty, taken from `unhashed` first); then, when `file` is not empty (delivered), the file is
  // deleted and the delivery logged (`shown` names it there).
  void Hand(const SentLedgerEntry& entry, const std::string& file, const std::string& shown,
            UnhashedReport unhashed = {});

  // Waits until everything handed over is settled; answers the files that could not be deleted
  // (each logged), in the order handed.
  std::vector<std::string> Finish();

 private:
  struct Job {
    SentLedgerEntry entry;
    std::string file;
    std::string shown;
    UnhashedReport unhashed;
  };

  void Work();
  // The ledger lines of `jobs` in one append, then their deletions; answers the files kept.
  std::vector<std::string> Settle(std::vector<Job> jobs) const;

  const std::string dataDirectory_;
  const char* const function_;
  const bool inStep_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Job> waiting_;         // handed over, not taken by the worker yet
  bool settling_ = false;            // the worker holds a batch
  bool ending_ = false;
  std::vector<std::string> undeleted_;
  std::thread worker_;               // started at the first Hand
  bool noWorker_ = false;            // no thread to be had: settled on the caller's
};

}  // namespace farcall

#endif
