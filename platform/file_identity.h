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

// Called with the path once the file to be removed has been found to be the expected one, just
// before it is removed: a test's seam to put a new file under the name in that window.
using RemovalProbe = std::function<void(const std::string&)>;

// Removes the name `path` when it still holds the file `identity` describes: 0 when removed (or
// already gone), ESTALE when the name now holds another file (left in place), else an errno value.
// The file is first moved aside within its directory and compared there, so a file put under the
// name at any moment of the removal is never the one removed. Should another file have been moved
// aside, it is put back; when the name was taken yet again meanwhile, it stays under its hidden
// aside name (TakenAsideStem) and the answer is EEXIST with `keptAs`, when given, that name: kept
// rather than lost. A process killed between the two steps leaves the file under that name for
// its next start to find (IsTakenAsideOf).
int RemoveIfUnchanged(const std::string& path, const FileIdentity& identity,
                      const RemovalProbe& probe = RemovalProbe(), std::string* keptAs = nullptr);

// The hidden name `path` is moved to while it is removed: ".<name>.taken.<pid>" beside it (a
// number follows when an earlier removal kept a file there already). Not a staging name: a
// module's writer, which clears dead writers' staging leftovers, leaves it alone.
std::string TakenAsideStem(const std::string& path, long pid);
// True when `name` (a name in the directory of a file named `base`) is such an aside name, this
// format or the ".<base>.staging.<pid>.taken" of earlier versions.
bool IsTakenAsideOf(const std::string& name, const std::string& base);

}  // namespace platform

#endif
