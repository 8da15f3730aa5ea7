// Where the module keeps its files: the data directory under the common application-data folder.
#ifndef FARCALL_FARCALLAGENT_DATA_DIRECTORY_H
#define FARCALL_FARCALLAGENT_DATA_DIRECTORY_H

#include <string>

#include "farcall/farcallagent/agent_policy.h"  // the names of the files and directories there

namespace farcall {

// "<common application data>/" + kDataDirectoryUnderCommonAppData, with the trailing separator.
std::wstring FeedbackDataDirectory();

}  // namespace farcall

#endif
