// Replacing a file that another process reads under an exclusive flock, as the feedback module
// reads the sibling modules' data files: the new content is staged beside the name (a staging
// name as publish_file.h describes), synced, and renamed over the name while the old file's lock
// is held, then the directory is synced. A reader sees the old file or the new one, whole, and
// never takes the old one while it is being replaced.
#ifndef PLATFORM_LOCKED_REPLACE_H
#define PLATFORM_LOCKED_REPLACE_H

#include <string>

namespace platform {

// Answers 0, or the errno of the step that failed; the name is then untouched and no staging file
// is left behind, except after the rename: when syncing the directory fails, the new file holds
// the name. Waits while another holder has the old file locked. The new file gets `mode`,
// whatever the umask. Staging files of writers that no longer run are removed from the directory
// first.
int ReplaceFileLocked(const std::string& path, const std::string& data, unsigned int mode);

}  // namespace platform

#endif
