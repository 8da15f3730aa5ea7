#include "farcall/store/file_bookkeeping.h"

#include <cerrno>
#include <cstddef>
#include <new>
#include <utility>

#include "hostservices/applog.h"

namespace farcall {

void UndeletedFiles::Remember(const std::string& path, const platform::FileIdentity* identity) {
  TakenFile file;
  file.path = path;
  if (identity != nullptr) {
    file.identity = *identity;
  } else if (platform::GetFileIdentity(path, file.identity) != 0) {
    return;  // unknown: it may be taken again, but nothing is lost
  }
  try {
    files_.push_back(std::move(file));
  } catch (const std::bad_alloc&) {
    // Out of memory: the file may be taken again, but nothing is lost.
  }
}

bool UndeletedFiles::PassOver(const std::string& path, const char* function) {
  for (auto it = files_.begin(); it != files_.end(); ++it) {
    if (it->path != path) continue;
    const int rc = platform::RemoveIfUnchanged(path, it->identity);
    if (rc == 0 || rc == ESTALE) files_.erase(it);
    if (rc == ESTALE) return false;
    if (rc != 0) {
      TL_LOG(function, 'W', "Can't remove %s, whose content was taken already", path.c_str());
    }
    return true;
  }
  return false;
}

void PendingModuleFiles::Add(const std::vector<TakenFile>& files) {
  files_.insert(files_.end(), files.begin(), files.end());
}

void PendingModuleFiles::ForgetFrom(size_t mark) {
  if (mark < files_.size()) files_.resize(mark);
}

std::vector<TakenFile> PendingModuleFiles::TakeFrom(size_t mark) {
  std::vector<TakenFile> taken;
  if (mark < files_.size()) {
    taken.assign(files_.begin() + static_cast<std::ptrdiff_t>(mark), files_.end());
    files_.resize(mark);
  }
  return taken;
}

}  // namespace farcall
