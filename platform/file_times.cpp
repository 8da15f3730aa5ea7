/*
 * Asks statx for both times in one call and answers the better one in whole seconds.
 */
#include "platform/file_times.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace platform {

int GetFileCreationTime(const std::string& path, int64_t& unixSeconds) {
  struct statx st {};
  if (statx(AT_FDCWD, path.c_str(), AT_STATX_SYNC_AS_STAT, STATX_BTIME | STATX_CTIME, &st) != 0) {
    return errno;
  }
  // statx may succeed without filling every requested field; the mask says which ones count.
  if ((st.stx_mask & STATX_BTIME) != 0) {
    unixSeconds = st.stx_btime.tv_sec;
  } else if ((st.stx_mask & STATX_CTIME) != 0) {
    unixSeconds = st.stx_ctime.tv_sec;
  } else {
    return ENOTSUP;
  }
  return 0;
}

}  // namespace platform
