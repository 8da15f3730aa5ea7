// File size and text content. Text mode keeps its meaning on every platform: a CR LF pair is
// delivered as LF.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "farcall/tl_utils.h"
#include "platform/exclusive_file.h"
#include "platform/regular_file.h"
#include "platform/text_conversion.h"
#include "platform/unique_fd.h"
#include "utils/no_throw.h"

namespace TLRuntime {
namespace Utils {
namespace {

// Bytes of a descriptor one at a time, read a block at a time.
class ByteReader {
 public:
  explicit ByteReader(int fd) : fd_(fd) {}
  // The next byte, or -1 at the end of the file or on a read error (then Failed()).
  int Next() {
    if (pos_ == size_) {
      pos_ = size_ = 0;
      if (failed_ || platform::ReadFully(fd_, block_, sizeof block_, size_) != 0) {
        failed_ = true;
        return -1;
      }
      if (size_ == 0) return -1;
    }
    return static_cast<unsigned char>(block_[pos_++]);
  }
  bool Failed() const { return failed_; }

 private:
  int fd_;
  char block_[4096];
  size_t pos_ = 0;
  size_t size_ = 0;
  bool failed_ = false;
};

}  // namespace

int GetFileSize(const std::wstring& path) {
  return utils_internal::NoThrow(-1, [&] {
    const std::string name = platform::WideToName(path);
    // Opened without sharing: a file that its module holds locked while writing it answers -1.
    platform::ExclusiveFile file;
    const int rc = file.Open(name, platform::FileAccess::Read, platform::FileDisposition::OpenExisting);
    uint64_t size = 0;
    if (rc == 0) {
      if (file.Size(size) != 0) return -1;
    } else if (rc == EACCES) {
      // No right to read the content, which the size does not need.
      const int fd = ::open(name.c_str(), O_PATH | O_CLOEXEC);
      if (fd < 0) return -1;
      struct stat st {};
      const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
      ::close(fd);
      if (!ok) return -1;
      size = static_cast<uint64_t>(st.st_size);
    } else {
      return -1;
    }
    // The low 32 bits: the exported interface's answer, kept for the sibling modules that call it.
    return static_cast<int>(static_cast<uint32_t>(size));
  });
}

TL_STATUSCODE GetFileTextContent(const std::wstring& path, char* buffer, unsigned int& capacity) {
  return utils_internal::NoThrow(TL_STATUS_FAILURE, [&] {
    if (buffer == nullptr || capacity == 0) {
      const int size = GetFileSize(path);
      if (size == 0 || size == -1) return TL_STATUS_FILE_ERROR;
      capacity = static_cast<unsigned int>(size);
      return TL_STATUS_BUFFER_TOO_SMALL;
    }
    const platform::UniqueFd file(platform::OpenRegularFile(platform::WideToName(path)));
    // A name that is no regular file (a directory, a FIFO) is not opened at all: a failed open.
    if (file.get() < 0) return TL_STATUS_FILE_ERROR;
    ByteReader in(file.get());
    unsigned int delivered = 0;
    bool pendingCr = false;  // a CR that may start a CR LF pair
    int c = 0;
    while (delivered < capacity && (c = in.Next()) >= 0) {
      if (pendingCr) {
        pendingCr = false;
        if (c == '\n') {
          buffer[delivered++] = '\n';
          continue;
        }
        buffer[delivered++] = '\r';
        if (delivered == capacity) break;
      }
      if (c == '\r') pendingCr = true;
      else buffer[delivered++] = static_cast<char>(c);
    }
    if (pendingCr) buffer[delivered++] = '\r';  // the file ended right after a CR
    if (in.Failed()) return TL_STATUS_FAILURE;
    capacity = delivered;
    return TL_STATUS_SUCCESS;
  });
}

}  // namespace Utils
}  // namespace TLRuntime
