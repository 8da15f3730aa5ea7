// Writing the files that an administrator or an earlier run leaves in the data directory.
#ifndef TESTS_FARCALL_CONFIG_FILES_H
#define TESTS_FARCALL_CONFIG_FILES_H

#include <filesystem>
#include <string>

#include "tests/support/temp_dir.h"

namespace testsupport {

// Creates the directory of `path` first.
inline void WriteDataFile(const std::string& path, const std::string& content) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  WriteFile(path, content);
}

// A configuration file whose root holds `body`.
inline std::string FeedbackXml(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Feedback>\n" + body + "\n</Feedback>\n";
}

}  // namespace testsupport

#endif
