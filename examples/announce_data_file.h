// How the example module tells the feedback module where its usage data and crash dumps are: it
// inserts them through the settings inserter that the host hands it during the settings callback.
#ifndef EXAMPLES_ANNOUNCE_DATA_FILE_H
#define EXAMPLES_ANNOUNCE_DATA_FILE_H

#include <string>

#include "farcall/bencode_settings.h"

namespace example {

constexpr char kSettingsTag[] = "ExampleFarcallFile";  // the data file's path goes under this key
constexpr char kModuleName[] = "ExampleModule";        // crash-dump patterns go under this one

// True when both entries are in the settings.
bool AnnounceDataFile(IBencodeSettings* settings, const std::string& dataFile,
                      const std::string& dumpPattern);

}  // namespace example

#endif
