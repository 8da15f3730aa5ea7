// The agent's policy in one place: how often and how far apart it tries again. How often it
// works and the names of what it keeps in its data directory are the store's (store_layout.h),
// which tlhost and the receivers read as well. The module tables (which module reports which data
// files and crash dumps) have their own home: collected_keys.h.
#ifndef FARCALL_FARCALLAGENT_AGENT_POLICY_H
#define FARCALL_FARCALLAGENT_AGENT_POLICY_H

#include <cstdint>

#include "farcall/store/store_layout.h"  // the names in the data directory, the intervals

namespace farcall {

// --- retries
// A collection pass that finds modules still writing their data waits this long and tries again,
// this many times, before the report goes without them.
inline constexpr uint32_t kCollectionRetries = 4;
inline constexpr uint32_t kCollectionRetryDelayMs = 20000;
// A new report is posted at once; a failed pass is tried again this far on, this many times
// more (0, 30, 60, 90, 120 minutes), then the queue waits for the next report or start.
inline constexpr uint32_t kPostRetriesAfterReport = 3;
inline constexpr uint32_t kPostRetryIntervalSeconds = 1800;

}  // namespace farcall

#endif
