// Where the module keeps its files: the data directory under the common application-data folder,
// with the names of what the agent and the status object both read there.
#ifndef FARCALL_FARCALLAGENT_DATA_DIRECTORY_H
#define FARCALL_FARCALLAGENT_DATA_DIRECTORY_H

#include <string>

namespace farcall {

// The administrator's configuration file in the data directory.
extern const wchar_t kConfigurationFileName[];
// The module's own files and directories there.
extern const wchar_t kHistoryFileName[];
extern const wchar_t kIntervalOverrideFileName[];
extern const wchar_t kOutboundDirectoryName[];
extern const wchar_t kRejectedDirectoryName[];

// "<common application data>/Orvane/Orvane Tessalink Client/CustomerExperienceFeedback/", with
// the trailing separator.
std::wstring FeedbackDataDirectory();

}  // namespace farcall

#endif
