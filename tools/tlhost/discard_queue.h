// tlhost discard-queue: the administrator's one command to empty the queue. Every waiting report
// of outbound/ gets a "discarded" line in the ledger (its name, size and SHA-256, so what never
// left can still be told) and is then removed. It holds the data directory's lock while it works,
// so no agent posts meanwhile, and it runs as the data directory's owner (the service's user), so
// the ledger stays the service's to write.
#ifndef TLHOST_DISCARD_QUEUE_H
#define TLHOST_DISCARD_QUEUE_H

#include <string>

namespace tlhost {

// Empties the queue of `dataDirectory` (with its trailing separator). Prints each discarded
// report and a summary on standard output and each failure on standard error. Answers the exit
// status: 0 when the queue is empty afterwards (or there is none yet), 1 otherwise. A ledger that
// cannot be written stops it before the report it could not record is removed.
int DiscardQueue(const std::string& dataDirectory);

}  // namespace tlhost

#endif
