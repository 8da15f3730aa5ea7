// File size and text content. Text mode keeps its meaning on every platform: a CR LF pair is
// delivered as LF.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "farcall/tl_utils.h"
#include "platform/exclusive_file.h"
#include "platform/text_conversion.h"
#include "utils/no_throw.h"

namespace TLRuntime {
namespace Utils {
namespace {

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};

}  // namespace

int GetFileSize(const std::wstring& path) {
  return utils_internal::NoThrow(-1, [&] {
    const std::string name = platform::WideToUtf8(path);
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
    std::unique_ptr<FILE, FileCloser> file(std::fopen(platform::WideToUtf8(path).c_str(), "re"));
    if (!file) return TL_STATUS_FILE_ERROR;
    unsigned int delivered = 0;
    bool pendingCr = false;  // a CR that may start a CR LF pair
    int c = 0;
    while (delivered < capacity && (c = std::fgetc(file.get())) != EOF) {
      if (pendingCr) {
        pendingCr = false;
        if (c == '\n') {
          buffer[delivered++] = '\n';
          continue;
        }
        buffer[delivered++] = '\r';
        if (delivered == capacity) {
          std::ungetc(c, file.get());
          break;
        }
      }
      if (c == '\r') pendingCr = true;
      else buffer[delivered++] = static_cast<char>(c);
    }
    if (pendingCr) buffer[delivered++] = '\r';  // the file ended right after a CR
    if (std::ferror(file.get())) return TL_STATUS_FAILURE;
    capacity = delivered;
    return TL_STATUS_SUCCESS;
  });
}

}  // namespace Utils
}  // namespace TLRuntime
