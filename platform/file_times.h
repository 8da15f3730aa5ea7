// When a file came into being: its birth time where the file system records one, otherwise its
// last status change, the nearest the kernel offers.
#ifndef PLATFORM_FILE_TIMES_H
#define PLATFORM_FILE_TIMES_H

#include <cstdint>
#include <string>

namespace platform {

// Unix seconds of `path`'s creation (links followed); 0 or an errno value.
int GetFileCreationTime(const std::string& path, int64_t& unixSeconds);

}  // namespace platform

#endif
