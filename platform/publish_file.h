// Writing a file so that it appears whole or not at all. The content goes to an unnamed (or, where
// the file system cannot make one, a temporary) file, is written and fsynced, and only then gets
// its final name; the directory is fsynced afterwards. A crash or a full disk at any point leaves
// either the old file or the new one, never a truncated mix.
#ifndef PLATFORM_PUBLISH_FILE_H
#define PLATFORM_PUBLISH_FILE_H

#include <string>

namespace platform {

enum class PublishMode {
  Replace,    // the new content takes the name, replacing what was there
  CreateNew,  // only when no file has the name; answers EEXIST otherwise
};

// Answers 0, or the errno of the step that failed (the final name is then untouched).
// `stagingDir`, when not empty, is where a temporary name may appear while a Replace is under way:
// a directory on the same file system that nobody scans (the final name's directory by default).
int PublishFile(const std::string& path, const std::string& data, PublishMode mode,
                const std::string& stagingDir = std::string());

// The directory part of a path ("." when it has none).
std::string DirectoryOf(const std::string& path);

// A staging directory for a Replace of `path` that keeps temporaries out of the path's own
// directory (which a scanner may be walking): the parent of that directory when it is on the same
// file system and writable, otherwise the path's directory itself.
std::string StagingDirectoryFor(const std::string& path);

}  // namespace platform

#endif
