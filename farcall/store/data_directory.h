// Where the module keeps its files: the data directory under the common application-data folder.
#ifndef FARCALL_STORE_DATA_DIRECTORY_H
#define FARCALL_STORE_DATA_DIRECTORY_H

#include <string>

#include "farcall/store/store_layout.h"  // the names of the files and directories there

namespace farcall {

// "<common application data>/" + kDataDirectoryUnderCommonAppData, with the trailing separator.
std::wstring FeedbackDataDirectory();

}  // namespace farcall

#endif
