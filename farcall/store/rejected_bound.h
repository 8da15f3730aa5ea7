// rejected/ holds the reports a server refused for good, for an administrator to read; a server
// that refuses everything must not fill the disk with them. Each has its "refused" line in the
// ledger, which stays when the file goes.
#ifndef FARCALL_STORE_REJECTED_BOUND_H
#define FARCALL_STORE_REJECTED_BOUND_H

#include <cstddef>
#include <string>

namespace farcall {

// The most reports rejected/ keeps: as many as the queue has numbers.
inline constexpr size_t kMaxRejectedReports = 100;

// Removes the oldest files of `rejected` (with its trailing separator; by change time, then name)
// until at most kMaxRejectedReports are left, each with one 'W' line under `function`. Answers how
// many it removed; a file it cannot remove is logged and the rest go on.
size_t BoundRejectedDirectory(const std::string& rejected, const char* function);

}  // namespace farcall

#endif
