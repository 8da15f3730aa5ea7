// Appending to a log-like file of the module's own (the ledger of sent reports): each append is
// written whole and synced before it counts.
#ifndef PLATFORM_APPEND_FILE_H
#define PLATFORM_APPEND_FILE_H

#include <cstdint>
#include <string>

namespace platform {

// Appends `data` (whole lines) to `path` and syncs the file. A missing file is made private (0600,
// whatever the umask); a link under the name is never followed and anything but a regular file is
// refused. The data is appended whole or not at all: when a step fails, what was written of it is
// taken back. A file that does not end with a line feed (a line cut by a crash) gets one first.
// Answers 0, or the errno of the step that failed (EISDIR, EINVAL for another kind of file).
int AppendSynced(const std::string& path, const std::string& data);

// The size of the regular file `path`, a link not followed. Answers 0, ENOENT when missing, or the
// errno of the step that failed.
int RegularFileSize(const std::string& path, uint64_t& size);

}  // namespace platform

#endif
