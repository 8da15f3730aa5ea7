// Writing a file so that it appears whole or not at all. The content goes to an unnamed file (or,
// where that route fails at any step, say without /proc, a named staging file), is written and
// fsynced, and only then gets its final name; the directory is fsynced afterwards. A crash or a
// full disk at any point leaves either the old file or the new one, never a truncated mix. What is
// published is private to the writing user (0600, whatever the umask).
//
// Staging names are hidden and carry the writer's process id: "." + the final name + ".staging."
// + pid + "." + a unique ending. A writer killed between staging and the rename leaves one behind;
// RemoveStagingLeftovers clears those of writers that no longer run.
#ifndef PLATFORM_PUBLISH_FILE_H
#define PLATFORM_PUBLISH_FILE_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// A file's content as the pieces it is written from, in order: each stays in its own buffer and is
// handed to the kernel as it is, so content gathered from several places is copied only once.
using ContentPieces = std::vector<std::string_view>;

enum class PublishMode {
  Replace,    // the new content takes the name, replacing what was there
  CreateNew,  // only when no file has the name; answers EEXIST otherwise
};

// Answers 0, or the errno of the step that failed. The final name is then untouched (a name created
// here is taken back when the last step, syncing its directory, fails), except for a Replace of
// an existing file whose last step failed: the new content holds the name then.
// `stagingDir`, when not empty, is where a temporary name may appear while a Replace is under way:
// a directory on the same file system that nobody scans (the final name's directory by default).
// Where the final name cannot be reached from it (EXDEV: a bind mount between them), the temporary
// name is made in the final name's directory instead. A Replace whose name is not there yet needs
// no temporary name: its unnamed file is linked straight to the final name.
// Where the file system has no hard links (a link answers EPERM, EOPNOTSUPP, ...), a new name is
// given by a rename that never replaces an existing one (renameat2 with RENAME_NOREPLACE).
// `failedCall`, when given, receives the name of the call that failed ("open", "write", "link",
// "renameat2", "rename", "fsync").
int PublishFile(const std::string& path, std::string_view data, PublishMode mode,
                const std::string& stagingDir = std::string(), const char** failedCall = nullptr);
// The same for content in pieces, written one after the other.
int PublishFile(const std::string& path, const ContentPieces& pieces, PublishMode mode,
                const std::string& stagingDir = std::string(), const char** failedCall = nullptr);

// True for a staging name as above; `writer`, when given, receives the writer's process id.
// A directory walker that takes files as they appear passes these over.
bool IsStagingName(const std::string& name, long* writer = nullptr);

// Removes from `directory` the staging files of writers that no longer run (never one of a
// running process); answers how many were removed.
size_t RemoveStagingLeftovers(const std::string& directory);

// Syncs the directory `dir`, so that names made or removed in it last: 0 or an errno.
int SyncDirectory(const std::string& dir);

// The directory part of a path ("." when it has none).
std::string DirectoryOf(const std::string& path);

// A staging directory for a Replace of `path` that keeps temporaries out of the path's own
// directory (which a scanner may be walking): the parent of that directory when it is on the same
// file system and writable, otherwise the path's directory itself.
std::string StagingDirectoryFor(const std::string& path);

}  // namespace platform

#endif
