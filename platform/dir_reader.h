// A directory listing in the order the file system hands it out, "." and ".." included.
#ifndef PLATFORM_DIR_READER_H
#define PLATFORM_DIR_READER_H

#include <string>

namespace platform {

class DirReader {
 public:
  DirReader() = default;
  ~DirReader();
  DirReader(const DirReader&) = delete;
  DirReader& operator=(const DirReader&) = delete;

  // Answers 0 on success, otherwise the errno of opendir.
  int Open(const std::string& path);
  // Answers true with the next entry's name; false at the end of the listing or when not open.
  bool Next(std::string& name);
  void Close();

 private:
  void* dir_ = nullptr;  // DIR*, owned
};

// mkdir -p: creates every missing level with mode 0755. True when the path is a directory after.
bool MakeDirectories(const std::string& path);
bool IsDirectory(const std::string& path);

}  // namespace platform

#endif
