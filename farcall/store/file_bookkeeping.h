// What the store keeps in memory of the files whose content the agent takes: the module data files
// read into the payload but not yet in a written report (a report's transaction consumes them),
// and the reports a server acknowledged whose deletion failed. The rules they keep: a module's
// data is deleted only once a report holds it, and an acknowledged report is never posted twice
// while its name still holds that file. What must outlast the process is in taken_record.h.
#ifndef FARCALL_STORE_FILE_BOOKKEEPING_H
#define FARCALL_STORE_FILE_BOOKKEEPING_H

#include <cstddef>
#include <string>
#include <vector>

#include "platform/file_identity.h"

namespace farcall {

// A file as it was taken: a file written under the name since is never taken for it.
struct TakenFile {
  std::string path;
  platform::FileIdentity identity;
  std::string sha256;  // of the content read; empty when not known
};

// Files whose content was taken but whose deletion failed.
class UndeletedFiles {
 public:
  // Adds `path`, with `identity` or (null) the identity its name holds now; one whose identity
  // cannot be had, or that memory cannot hold, may be taken again, but nothing is lost.
  void Remember(const std::string& path, const platform::FileIdentity* identity);
  // True when `path` was remembered and its name still held that file: pass it over, its content
  // is taken already. Its deletion is tried again: once done (or the file gone) it is forgotten,
  // else a warning under `function` says so. False when it was not remembered, or a new file took
  // the name (new content: forgotten, left alone).
  bool PassOver(const std::string& path, const char* function);

 private:
  std::vector<TakenFile> files_;
};

// Module data files whose data is in the payload but not yet in a written report.
class PendingModuleFiles {
 public:
  // Where a module's files begin: ForgetFrom takes the list back there.
  size_t Mark() const { return files_.size(); }
  void Add(const std::vector<TakenFile>& files);
  // The files added since `mark` (their data left the payload) stay where they are.
  void ForgetFrom(size_t mark);
  // The files added since `mark`, taken off the list (to be added again with their data).
  std::vector<TakenFile> TakeFrom(size_t mark);
  void ForgetAll() { files_.clear(); }
  const std::vector<TakenFile>& Files() const { return files_; }

 private:
  std::vector<TakenFile> files_;
};

}  // namespace farcall

#endif
