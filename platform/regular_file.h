// Reading files that come from outside the module (reports, registry values, the machine id,
// firmware tables, os-release, module data): opened without blocking, so that a FIFO under the
// name cannot hang the open, and used only when fstat of the open file says it is a regular file.
#ifndef PLATFORM_REGULAR_FILE_H
#define PLATFORM_REGULAR_FILE_H

#include <cstddef>
#include <string>

namespace platform {

// Whether a symbolic link as the last part of the path is followed. Paths that others name (the
// machine id, a module's data file) may be links; an entry of a directory the module walks is
// taken only as itself.
enum class Links { Follow, Refuse };

// 0 when `fd` is open on a regular file; EISDIR for a directory, EINVAL for any other kind (FIFO,
// device, socket), or the errno of fstat.
int CheckRegularFile(int fd);

// Opens `path` (relative to the directory `dirFd`, or AT_FDCWD) read-only, non-blocking and
// close-on-exec. Answers the descriptor, or -1 with errno set: the errno of open (ELOOP for a
// link refused under Links::Refuse), or CheckRegularFile's answer.
int OpenRegularFileAt(int dirFd, const std::string& path, Links links);
int OpenRegularFile(const std::string& path, Links links = Links::Follow);

// Reads from `fd` until `size` bytes or the end of the file; `got` receives the count, also on
// failure. 0 or the errno of the read.
int ReadFully(int fd, char* buffer, size_t size, size_t& got);

// Reads the whole regular file into `data`. Answers 0, EFBIG when it holds more than `limit`
// bytes, or the errno of the open or read that failed (`data` is then unspecified).
int ReadRegularFileAt(int dirFd, const std::string& path, size_t limit, std::string& data,
                      Links links = Links::Follow);
int ReadRegularFile(const std::string& path, size_t limit, std::string& data,
                    Links links = Links::Follow);

}  // namespace platform

#endif
