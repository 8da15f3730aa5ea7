// Test fixtures shared by the suites: a temporary directory removed at the end, and environment
// variables set for one scope.
#ifndef TESTS_SUPPORT_TEMP_DIR_H
#define TESTS_SUPPORT_TEMP_DIR_H

#include <optional>
#include <string>

namespace testsupport {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Sets (or, with nullopt, unsets) an environment variable and restores it at the end.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

std::string ReadFile(const std::string& path);
// Whether the name exists (a link counts, whatever it points to).
bool Exists(const std::string& path);
// The permission bits of the name itself (a link is not followed); 0 when it is missing.
unsigned ModeOf(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);

}  // namespace testsupport

#endif
