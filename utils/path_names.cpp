// Path joining and file names. These keep the module's own separator rules on every platform:
// a backslash is the only separator that GetFileNameFromPath knows.
#include <iterator>

#include "farcall/tl_utils.h"
#include "hostservices/safe_string.h"
#include "utils/no_throw.h"

namespace TLRuntime {
namespace Utils {
namespace {

constexpr unsigned int kFileNameCapacity = 260;

}  // namespace

std::wstring ConcatenatePath(const std::wstring& first, const std::wstring& second,
                             const std::wstring& separator) {
  return utils_internal::NoThrow(std::wstring(), [&] {
    if (first.empty()) return second;
    if (second.empty()) return first;
    // One-character strings compared with the whole separator: a longer one never matches.
    std::wstring joined;
    if (first.substr(first.size() - 1) == separator || second.substr(0, 1) == separator) {
      joined = first + second;
    } else {
      joined = first + separator + second;
    }
    if (joined.substr(joined.size() - 1) == separator) joined.pop_back();
    return joined;
  });
}

TL_STATUSCODE GetFileNameFromPath(const wchar_t* path, wchar_t* buffer, unsigned int capacity) {
  if (path == nullptr || buffer == nullptr || capacity == 0) return TL_STATUS_INVALID_ARGUMENT;
  const wchar_t* name = path;
  for (const wchar_t* p = path; *p != L'\0'; ++p) {
    if (*p == L'\\') name = p + 1;
  }
  tl::safe_strlcpyW(buffer, name, capacity);
  return TL_STATUS_SUCCESS;
}

TL_STATUSCODE GetFileNamesFromPaths(const std::vector<std::wstring>& paths,
                                    std::vector<std::wstring>& names) {
  return utils_internal::NoThrow(TL_STATUS_FAILURE, [&] {
    wchar_t buffer[kFileNameCapacity];
    // Collected apart first: a caller may pass the same vector as paths and names.
    std::vector<std::wstring> found;
    for (const std::wstring& path : paths) {
      if (GetFileNameFromPath(path.c_str(), buffer, kFileNameCapacity) == TL_STATUS_SUCCESS) {
        found.emplace_back(buffer);
      }
    }
    names.insert(names.end(), std::make_move_iterator(found.begin()),
                 std::make_move_iterator(found.end()));
    return TL_STATUS_SUCCESS;
  });
}

}  // namespace Utils
}  // namespace TLRuntime
