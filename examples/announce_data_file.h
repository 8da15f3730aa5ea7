// How the example module tells the feedback module where its usage data and crash dumps are: it
// inserts them through the settings inserter that the host hands it during the settings callback,
// under the keys of its row of the feedback module's tables (README, "Writing a sibling module").
// A key of the module's own choosing would be ignored, with a warning in the feedback log.
#ifndef EXAMPLES_ANNOUNCE_DATA_FILE_H
#define EXAMPLES_ANNOUNCE_DATA_FILE_H

#include <string>

#include "farcall/bencode_settings.h"

namespace example {

constexpr char kSettingsTag[] = "FlowMonFarcallFile";  // the data file's path goes under this key
constexpr char kModuleName[] = "FlowMonModule";        // crash-dump patterns go under this one

// True when both entries are in the settings.
bool AnnounceDataFile(IBencodeSettings* settings, const std::string& dataFile,
                      const std::string& dumpPattern);

}  // namespace example

#endif
