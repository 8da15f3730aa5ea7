// A registry view in a temporary directory, installed as TL_REGISTRY_ROOT for the fixture's life.
// Keys take backslashes as in the registry ("Software\\Orvane\\..."); values are written as the
// view stores them.
#ifndef TESTS_SUPPORT_REGISTRY_VIEW_FIXTURE_H
#define TESTS_SUPPORT_REGISTRY_VIEW_FIXTURE_H

#include <cstdint>
#include <filesystem>
#include <string>

#include "tests/support/temp_dir.h"

namespace testsupport {

class RegistryViewFixture {
 public:
  RegistryViewFixture() : env_("TL_REGISTRY_ROOT", dir_.path()) {}

  const std::string& root() const { return dir_.path(); }

  // The directory of HKEY_LOCAL_MACHINE\key (or another root), created.
  std::string Key(const std::string& key, const std::string& rootName = "HKEY_LOCAL_MACHINE") const {
    std::string path = dir_.path() + "/" + rootName;
    std::string level;
    for (char c : key + "\\") {
      if (c != '\\') {
        level.push_back(c);
      } else if (!level.empty()) {
        path += "/" + level;
        level.clear();
      }
    }
    std::filesystem::create_directories(path);
    return path;
  }
  void Binary(const std::string& key, const std::string& name, const std::string& bytes) const {
    WriteFile(Key(key) + "/" + name + ".binary", bytes);
  }
  void Dword(const std::string& key, const std::string& name, uint32_t value) const {
    std::string bytes;
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<char>(value >> shift));
    WriteFile(Key(key) + "/" + name + ".dword", bytes);
  }
  void String(const std::string& key, const std::string& name, const std::string& text) const {
    WriteFile(Key(key) + "/" + name + ".sz", text);
  }
  void Remove(const std::string& key, const std::string& fileName) const {
    std::filesystem::remove(Key(key) + "/" + fileName);
  }

 private:
  TempDir dir_;
  ScopedEnv env_;
};

}  // namespace testsupport

#endif
