// What several fuzz targets share: a log sink that drops the millions of failure records a
// campaign makes, a scratch directory of the process, whole-file writes and splitting an input into
// fields.
#ifndef FUZZ_FUZZ_SUPPORT_H
#define FUZZ_FUZZ_SUPPORT_H

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "hostservices/applog.h"

namespace fuzzsupport {

class DropSink : public tl::ILogSink {
 public:
  void Write(const tl::LogRecord& /*record*/) override {}
};

inline void DropLog() {
  static const bool once = [] {
    tl::CAppLog::SetSink(std::make_shared<DropSink>());
    return true;
  }();
  (void)once;
}

// A directory of this process, on /dev/shm when there is one (cheap writes), removed at exit.
inline const std::string& ScratchDir() {
  static std::string root;
  static const bool made = [] {
    const char* base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : nullptr;
    if (base == nullptr) base = std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "/tmp";
    std::string pattern = std::string(base) + "/farcall_fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    root = pattern;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(root, ignored);
    });
    return true;
  }();
  (void)made;
  return root;
}

inline void WriteWhole(const std::string& path, const std::string& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
  if (std::fclose(f) != 0) std::abort();
}

// The input cut at each `separator`; always `count` fields (missing ones empty, the last keeps
// the rest).
inline std::vector<std::string> SplitFields(const uint8_t* data, size_t size, char separator,
                                            size_t count) {
  std::vector<std::string> fields(count);
  const std::string text(reinterpret_cast<const char*>(data), size);
  size_t start = 0;
  for (size_t i = 0; i < count && start <= text.size(); ++i) {
    const size_t end = i + 1 == count ? std::string::npos : text.find(separator, start);
    fields[i] = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return fields;
}

}  // namespace fuzzsupport

#endif
