#include "farcall/store/rejected_bound.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <tuple>
#include <vector>

#include "hostservices/applog.h"

namespace farcall {

size_t BoundRejectedDirectory(const std::string& rejected, const char* function) {
  DIR* dir = opendir(rejected.c_str());
  if (dir == nullptr) return 0;
  std::vector<std::tuple<int64_t, long, std::string>> files;  // change time, nanoseconds, name
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    struct stat st {};
    if (name == "." || name == ".." || lstat((rejected + name).c_str(), &st) != 0 ||
        !S_ISREG(st.st_mode)) {
      continue;
    }
    files.emplace_back(st.st_mtim.tv_sec, st.st_mtim.tv_nsec, name);
  }
  closedir(dir);
  if (files.size() <= kMaxRejectedReports) return 0;
  std::sort(files.begin(), files.end());
  size_t removed = 0;
  for (size_t i = 0; i + kMaxRejectedReports < files.size(); ++i) {
    const std::string path = rejected + std::get<2>(files[i]);
    if (std::remove(path.c_str()) != 0) {
      TL_LOG(function, 'W', "Can't remove %s to keep %zu refused reports: %s", path.c_str(),
             kMaxRejectedReports, std::strerror(errno));
      continue;
    }
    ++removed;
    TL_LOG(function, 'W', "Removed %s, the oldest refused report: %s keeps the %zu latest (the "
           "ledger keeps its line)", path.c_str(), rejected.c_str(), kMaxRejectedReports);
  }
  return removed;
}

}  // namespace farcall
