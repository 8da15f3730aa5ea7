/*
 * Walks one opendir stream name by name, and builds directory paths level by level from the top.
 */
#include "platform/dir_reader.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>

namespace platform {

DirReader::~DirReader() { Close(); }

int DirReader::Open(const std::string& path) {
  Close();
  DIR* d = opendir(path.c_str());
  if (d == nullptr) return errno != 0 ? errno : ENOENT;
  dir_ = d;
  return 0;
}

bool DirReader::Next(std::string& name) {
  if (dir_ == nullptr) return false;
  // readdir answers null both at the end and on an error. With errno cleared first, a non-zero
  // errno after a false from an open reader means the listing broke off.
  errno = 0;
  const dirent* e = readdir(static_cast<DIR*>(dir_));
  if (e == nullptr) return false;
  name = e->d_name;
  return true;
}

void DirReader::Close() {
  if (dir_ != nullptr) {
    closedir(static_cast<DIR*>(dir_));
    dir_ = nullptr;
  }
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool MakeDirectories(const std::string& path) {
  if (path.empty()) return false;
  if (IsDirectory(path)) return true;
  // Walk the levels from the top; an existing level (or one made by a racing process) is fine.
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    // For "/a/b" the levels made are "/a" and "/a/b"; starting at 1 keeps the empty prefix before
    // a leading slash out.
    if (pos != path.size() && path[pos] != '/') continue;
    const std::string level = path.substr(0, pos);
    if (mkdir(level.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return IsDirectory(path);
}

}  // namespace platform
