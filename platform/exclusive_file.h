// Opening a file for this process alone, the way the module's callers expect of the platform:
// one of four dispositions, then a non-blocking exclusive flock, so that a file that another opener
// holds locked (the suite's modules lock their data files while they write them) is refused rather
// than read half-written.
#ifndef PLATFORM_EXCLUSIVE_FILE_H
#define PLATFORM_EXCLUSIVE_FILE_H

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/file_bytes.h"
#include "platform/file_identity.h"
#include "platform/regular_file.h"

namespace platform {

enum class FileAccess { Read, Write };

enum class FileDisposition {
  OpenExisting,  // fails with ENOENT when the name is missing
  OpenAlways,    // opens the file, creating it empty when missing
  CreateAlways,  // opens the file, creating it when missing, and truncates it
  CreateNew,     // creates the file; fails with EEXIST when the name is taken
};

// A file's bytes, read into memory that no zero fill preceded: a large file is written into
// memory once, by the read.
struct FileContent {
  Bytes bytes;
  size_t size = 0;
  std::string_view View() const { return std::string_view(bytes.get(), size); }
};

// The error class of a file that another opener holds locked.
constexpr int kSharingViolation = EWOULDBLOCK;

// Owns one open descriptor; closing it releases the lock.
class ExclusiveFile {
 public:
  ExclusiveFile() = default;
  ~ExclusiveFile();
  ExclusiveFile(const ExclusiveFile&) = delete;
  ExclusiveFile& operator=(const ExclusiveFile&) = delete;

  // Answers 0, or an errno value: kSharingViolation when another opener holds the lock (nothing is
  // then truncated), EISDIR or EINVAL for a name that is not a regular file (never waiting for a
  // FIFO's other end), ELOOP for a link under Links::Refuse. `existed`, when given, receives
  // whether the name was there before. A failed open creates nothing.
  int Open(const std::string& path, FileAccess access, FileDisposition disposition,
           bool* existed = nullptr, Links links = Links::Follow);
  // The file's size in bytes; 0 or an errno value.
  int Size(uint64_t& size) const;
  // Reads until `size` bytes or the end of the file; `got` receives the count. 0 or an errno value.
  int Read(char* buffer, size_t size, size_t& got);
  // Reads the whole file into `content`, never more than one byte past the size it had when the
  // read began: 0; EFBIG when it holds more than `limit` bytes; ESTALE when it changed while it
  // was read (it grew, shrank or was written to, or its size does not say what it holds, as for
  // files of /proc), so what was read may be a mix; else the errno of the step that failed.
  // `identity` receives the file as it was read. `eachPiece`, when given, sees the bytes a piece
  // at a time in order, each just after it was read, while it is still in the cache (a digest made
  // in the same pass as the read).
  int ReadWhole(size_t limit, FileContent& content, FileIdentity& identity,
                const std::function<void(const char*, size_t)>& eachPiece = nullptr);
  // Writes all of `data`; `written` receives the count, also on failure. 0 or an errno value.
  int Write(const char* data, size_t size, size_t& written);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  // Whether the open file has more than one link and belongs to neither this process's user nor
  // the owner of the directory that `path` lies in: a hard link that someone put beside their own
  // files to a file of another user. `owner` and `links` receive the file's owner and link count.
  // False as well when that cannot be told (nothing then says it is foreign). Defined in
  // foreign_hard_link.cpp.
  bool IsForeignHardLink(const std::string& path, uint32_t& owner, uint64_t& links) const;

 private:
  int fd_ = -1;
};

}  // namespace platform

#endif
