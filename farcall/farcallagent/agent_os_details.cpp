// The operating-system details that every report carries, read again at each payload build.
#include <cwchar>
#include <iterator>

#include "farcall/farcallagent/farcall_agent.h"
#include "hostservices/applog.h"
#include "hostservices/os_version.h"
#include "platform/text_conversion.h"
#include "platform/user_locale.h"

namespace {

// A fixed text field of the version record, up to its terminating zero.
std::string FieldToUtf8(const wchar_t* field, size_t capacity) {
  return platform::WideToUtf8(std::wstring(field, wcsnlen(field, capacity)));
}

const char* ReleaseName() {
  struct Release {
    bool (*test)();
    const char* name;
  };
  // Linux first: on this platform it answers whatever the other tests would say.
  // Exact names, the other platforms' included, inherited: receivers match the report's OSName.
  static const Release kReleases[] = {
      {tl::IsOs_LINUX, "Linux"},          {tl::IsOs_MAC, "Mac"},
      {tl::IsOs_WINNT_XP_Only, "WinXP"},  {tl::IsOs_WIN_VISTA_Only, "Vista"},
      {tl::IsOs_WIN_7_Only, "Win7"},      {tl::IsOs_WIN_8_Only, "Win8"},
      {tl::IsOs_WIN_8Point10_Only, "Win8.1"}, {tl::IsOs_WIN_10_Only, "Win10"},
  };
  for (const Release& r : kReleases) {
    if (r.test()) return r.name;
  }
  return "Unknown";
}

}  // namespace

bool CFarcallAgent::InsertOSDetails(CBencodeDictionary& dictionary) {
  static const char kFn[] = "CFarcallAgent::InsertOSDetails";
  CBencodeDictionary* details = nullptr;
  if (!dictionary.Get("OSDetails", details, true)) {
    TL_LOG(kFn, 'E', "Failed to get OSDetails dictionary");
    return false;
  }
  const tl::MYOSVERSION version = tl::GetOsVersion();
  if (!details->Set("OSType", FieldToUtf8(version.osType, std::size(version.osType)))) {
    TL_LOG(kFn, 'E', "Failed to insert OSType into dictionary");
    return false;
  }
  if (!details->Set("OSMajorVersion", static_cast<int64_t>(version.majorVersion))) {
    TL_LOG(kFn, 'E', "Failed to insert OSMajorVersion into dictionary");
    return false;
  }
  if (!details->Set("OSMinorVersion", static_cast<int64_t>(version.minorVersion))) {
    TL_LOG(kFn, 'E', "Failed to insert OSMinorVersion into dictionary");
    return false;
  }
  if (!details->Set("OSBuildVersion", static_cast<int64_t>(version.buildNumber))) {
    TL_LOG(kFn, 'E', "Failed to insert OSBuildVersion into dictionary");
    return false;
  }
  if (!details->Set("OSVersionDetails",
                    FieldToUtf8(version.versionText, std::size(version.versionText)))) {
    TL_LOG(kFn, 'E', "Failed to insert OSVersionDetails into dictionary");
    return false;
  }
  if (!details->Set("OSName", std::string(ReleaseName()))) {
    TL_LOG(kFn, 'E', "Failed to insert OSName into dictionary");
    return false;
  }
  // The name setlocale(LC_ALL, "") would give, found without switching the process's locale under
  // the host's other threads. A locale the environment names but the machine never generated is
  // reported as asked: the report still says what the user chose.
  const platform::UserLocale user = platform::QueryUserDefaultLocale();
  const std::string& locale = user.name;
  const std::string warning = user.missingVariable + "=" + user.missingLocale;
  if (!user.missingVariable.empty() && warning != localeWarning_) {
    TL_LOG(kFn, 'W', "The locale \"%s\" that %s names is not installed; it is reported as asked",
           user.missingLocale.c_str(), user.missingVariable.c_str());
  }
  localeWarning_ = user.missingVariable.empty() ? std::string() : warning;
  if (!details->Set("OSLocale", locale)) {
    TL_LOG(kFn, 'E', "Failed to insert OSLocale into dictionary");
    return false;
  }
  return true;
}
