// The steps of publishing a file that platform's other writers of whole files share, so that
// staging names have one format (IsStagingName and RemoveStagingLeftovers depend on it).
// Internal to platform.
#ifndef PLATFORM_PUBLISH_FILE_PARTS_H
#define PLATFORM_PUBLISH_FILE_PARTS_H

#include <string>
#include <string_view>

#include "platform/publish_file.h"

namespace platform {

// Writes all of `data` to `fd` and syncs it: 0 or an errno.
int WriteAll(int fd, std::string_view data);
// The same for every piece in turn, one sync at the end.
int WriteAll(int fd, const ContentPieces& pieces);

// Syncs the directory `dir`, so that names made or removed in it last: 0 or an errno.
int SyncDirectory(const std::string& dir);

// The last part of a path.
std::string BaseOf(const std::string& path);

// The start of a staging name of `base` in `dir` for this process; a unique ending follows.
std::string StagingStem(const std::string& dir, const std::string& base);

// The content in a named staging file of `staging`, with the permissions `mode` whatever the
// umask: 0 with `tempName` set, or an errno (nothing is then left behind).
int StageNamed(const std::string& staging, const std::string& base, std::string_view data,
               unsigned int mode, std::string& tempName);
int StageNamed(const std::string& staging, const std::string& base, const ContentPieces& pieces,
               unsigned int mode, std::string& tempName);

}  // namespace platform

#endif
