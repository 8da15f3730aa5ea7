/*
 * Adapts the platform's file helpers to callers that use wide strings. Paths are converted to
 * narrow names on the way in, and entry names back to wide text on the way out. Single operations
 * report failure through a code or false, while the functions that take lists return nothing and
 * carry on with the next entry.
 */
#include "hostservices/folders.h"

#include "hostservices/applog.h"
#include "hostservices/settings.h"
#include "hostservices/status_codes.h"
#include "platform/private_files.h"
#include "platform/publish_file.h"
#include "platform/text_conversion.h"

namespace tl {

uint32_t GetCSIDLPath(int csidl, std::wstring& path) {
  if (csidl != kCsidlCommonAppData) return kErrNotFound;
  // The trimming below keeps at least one character so that the root survives: "/srv/data//"
  // becomes "/srv/data", and "/" stays "/".
  std::string folder = LoadHostSettings().programData;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  path = platform::NameToWide(folder);
  return kOk;
}

bool MakeSureDirectoryPathExists(const std::wstring& path) {
  std::string p = platform::WideToName(path);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return platform::MakeDirectories(p);
}

bool MakeSurePrivateDirectoryExists(const std::wstring& path) {
  const int rc = platform::MakePrivateDirectory(platform::WideToName(path));
  if (rc == 0) return true;
  TL_LOG_ERRNO("MakeSurePrivateDirectoryExists", 'E', "MakePrivateDirectory",
               rc, nullptr, "%s", platform::WideToUtf8(path).c_str());
  return false;
}

void KeepModuleFilesPrivate(const std::vector<std::wstring>& directories,
                            const std::vector<std::wstring>& files) {
  static const char kFn[] = "KeepModuleFilesPrivate";
  for (const std::wstring& dir : directories) {
    const std::string name = platform::WideToName(dir);
    // A missing directory is skipped, so this pass tightens what exists and does not ask for new
    // directories.
    if (!platform::IsDirectory(name)) continue;
    if (const int rc = platform::MakePrivateDirectory(name); rc != 0) {
      TL_LOG_ERRNO(kFn, 'W', "MakePrivateDirectory", rc, nullptr, "%s",
                   platform::WideToUtf8(dir).c_str());
    }
  }
  for (const std::wstring& file : files) {
    if (const int rc = platform::MakeFilePrivate(platform::WideToName(file)); rc != 0) {
      TL_LOG_ERRNO(kFn, 'W', "MakeFilePrivate", rc, nullptr, "%s",
                   platform::WideToUtf8(file).c_str());
    }
  }
}

void RemoveStagingLeftovers(const std::vector<std::wstring>& directories) {
  for (const std::wstring& dir : directories) {
    // The platform qualifier is needed: without it the name would find this function instead of
    // the helper.
    const size_t removed = platform::RemoveStagingLeftovers(platform::WideToName(dir));
    if (removed != 0) {
      TL_LOG("RemoveStagingLeftovers", 'I', "Removed %u staging files of stopped writers from %s",
             static_cast<unsigned>(removed), platform::WideToUtf8(dir).c_str());
    }
  }
}

Directory::Directory(uint32_t& result, const std::wstring& path) {
  // Whatever made Open fail, the caller sees kErrNotFound.
  result = reader_.Open(platform::WideToName(path)) == 0 ? kOk : kErrNotFound;
}

uint32_t Directory::ReadDir(std::wstring& name) {
  std::string entry;
  // On this return the caller's name keeps its previous value.
  if (!reader_.Next(entry)) return kErrNotFound;
  name = platform::NameToWide(entry);
  return kOk;
}

}  // namespace tl
