// Which file a name stands for at a given moment, so that a file read earlier is removed only while
// the name still holds it: a module that has written a new file under the same name since keeps it.
#ifndef PLATFORM_FILE_IDENTITY_H
#define PLATFORM_FILE_IDENTITY_H

#include <cstdint>
#include <functional>
#include <string>

namespace platform {

struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t modifiedNs = 0;
  bool operator==(const FileIdentity& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modifiedNs == other.modifiedNs;
  }
};

// The identity of the file `path` names (links followed); 0 or an errno value.
int GetFileIdentity(const std::string& path, FileIdentity& identity);
// The identity of the file open on `fd`: the file really read, whatever its name holds now.
int GetFileIdentity(int fd, FileIdentity& identity);

// Removes the name `path` when it still holds the file `identity` describes: 0 when removed (or
// already gone), ESTALE when the name now holds another file (left in place), else an errno value.
// The file is first moved aside within its directory and compared there, so a file put under the
// name at any moment of the removal is never the one removed. Should another file have been moved
// aside, it is put back, unless the name was taken yet again: it then stays under the hidden name
// ".<name>.staging.<pid>.taken" beside it (a number follows "taken" when an earlier removal kept a
// file there already), kept rather than lost.
int RemoveIfUnchanged(const std::string& path, const FileIdentity& identity);

// Tests only: called with the path once the file to be removed has been found to be the expected
// one, just before it is removed, so that a test can put a new file under the name in that window.
void SetBeforeRemovalProbe(std::function<void(const std::string&)> probe);

}  // namespace platform

#endif
