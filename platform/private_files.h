// What the module keeps for itself is private to the user the service runs as: its own
// directories 0700 and files 0600, whatever the umask, and existing ones tightened when it starts.
#ifndef PLATFORM_PRIVATE_FILES_H
#define PLATFORM_PRIVATE_FILES_H

#include <string>

namespace platform {

// Creates `path` as a directory of mode 0700 (missing parent levels as MakeDirectories makes
// them), or takes group and other rights off an existing one. A link under the name is refused.
// Answers 0, or the errno of the step that failed (ENOTDIR for a name that is no directory).
int MakePrivateDirectory(const std::string& path);

// Takes group and other rights off an existing regular file (never following a link). Answers 0,
// also when the name is missing, or the errno of the step that failed.
int MakeFilePrivate(const std::string& path);

}  // namespace platform

#endif
