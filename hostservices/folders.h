// Known folders and directory listings of the host library.
#ifndef HOSTSERVICES_FOLDERS_H
#define HOSTSERVICES_FOLDERS_H

#include <cstdint>
#include <string>

#include "platform/dir_reader.h"

namespace tl {

constexpr int kCsidlCommonAppData = 0x23;

// The folder for `csidl` without a trailing separator; 0 on success. Only the common
// application-data folder (0x23) is known: the TL_PROGRAMDATA setting, else "/var/lib".
uint32_t GetCSIDLPath(int csidl, std::wstring& path);

// True when the directory exists afterwards; creates every missing level.
bool MakeSureDirectoryPathExists(const std::wstring& path);

// A directory listing; "." and ".." are part of it.
class Directory {
 public:
  // `result` is 0 when the directory was opened, otherwise a code.
  Directory(uint32_t& result, const std::wstring& path);
  // 0 with the next entry's name; a nonzero code at the end of the listing.
  uint32_t ReadDir(std::wstring& name);

 private:
  platform::DirReader reader_;
};

}  // namespace tl

#endif
