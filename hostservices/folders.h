// Known folders and directory listings of the host library.
#ifndef HOSTSERVICES_FOLDERS_H
#define HOSTSERVICES_FOLDERS_H

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dir_reader.h"

namespace tl {

constexpr int kCsidlCommonAppData = 0x23;

// The folder for `csidl` without a trailing separator; 0 on success. Only the common
// application-data folder (0x23) is known: the TL_PROGRAMDATA setting, else "/var/lib".
uint32_t GetCSIDLPath(int csidl, std::wstring& path);

// True when the directory exists afterwards; creates every missing level.
bool MakeSureDirectoryPathExists(const std::wstring& path);

// The same for a directory of the module's own, private to the service's user (0700 whatever the
// umask; an existing one is tightened). False (logged 'E') when it cannot be made so.
bool MakeSurePrivateDirectoryExists(const std::wstring& path);

// Start-up care of the module's own files: each of `directories` that exists is tightened to 0700
// and each of `files` to 0600. Failures are logged ('W') and stop nothing.
void KeepModuleFilesPrivate(const std::vector<std::wstring>& directories,
                            const std::vector<std::wstring>& files);

// Removes from each directory the staging files that writers killed while publishing left there
// (platform::RemoveStagingLeftovers), logging ('I') how many a directory had.
void RemoveStagingLeftovers(const std::vector<std::wstring>& directories);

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
