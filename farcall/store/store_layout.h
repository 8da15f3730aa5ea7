// The data directory's layout: the names of what the store keeps there and where the sibling
// modules write, and the intervals the agent works at when nothing overrides them. Peers (the
// sibling modules, tlhost, the receivers) rely on these names and figures, so each is defined
// here once and read from here.
#ifndef FARCALL_STORE_STORE_LAYOUT_H
#define FARCALL_STORE_STORE_LAYOUT_H

#include <cstdint>

namespace farcall {

// The figures below are inherited from the module the deployed clients run. They are kept so
// that a device running this one looks the same to its peers: the servers see reports and
// retries at the pace they were sized for, and the intervals an administrator's configuration
// or override file gives replace defaults it was written against.

// --- intervals
inline constexpr uint32_t kDefaultFeedbackIntervalSeconds = 2592000;  // 30 days
inline constexpr uint32_t kDefaultCrashCheckIntervalSeconds = 86400;  // 1 day
// A start asks the modules after 5 minutes: the host starts the sibling modules too, and they
// announce their files once they run.
inline constexpr uint32_t kStarterDelayMs = 300000;
// The loop's wait when no timer can tell: 86400 read as milliseconds (86.4 s, not a day). Kept,
// as log readers match the line that names it; the loop only wakes to ask the timers again.
inline constexpr uint32_t kDefaultLoopWaitMs = 86400;

// --- the data directory and what it holds
// Below the common application-data folder, with the trailing separator.
inline constexpr wchar_t kDataDirectoryUnderCommonAppData[] =
    L"Orvane/Orvane Tessalink Client/CustomerExperienceFeedback/";
inline constexpr wchar_t kConfigurationFileName[] = L"CustomerExperience_Feedback.xml";
inline constexpr wchar_t kHistoryFileName[] = L"history";
inline constexpr wchar_t kIntervalOverrideFileName[] = L"config";
inline constexpr wchar_t kOutboundDirectoryName[] = L"outbound";
inline constexpr wchar_t kRejectedDirectoryName[] = L"rejected";
// Where the sibling modules write their data files, and the file whose presence disables the
// service.
inline constexpr wchar_t kModuleDataDirectoryName[] = L"moduledata";
inline constexpr wchar_t kDisableFileName[] = L"cefdisable";

// --- report files: prefix + sequence number + extension, in the outbound directory
inline constexpr wchar_t kFeedbackReportPrefix[] = L"feedback_data";
inline constexpr wchar_t kCrashReportPrefix[] = L"crash_report";
inline constexpr wchar_t kReportExtension[] = L".cef";

}  // namespace farcall

#endif
