#include "run_guards.h"

#include <sys/stat.h>

#include <cstdlib>

#include "host_options.h"
#include "hostservices/settings.h"
#include "hostservices/url_origin.h"

namespace tlhost {

std::string ServerSettingsProblem() {
  for (const char* name : {"TL_FEEDBACK_URL", "TL_FEEDBACK_FALLBACK_URL"}) {
    const std::string url = tl::SettingOr(name, "");
    if (url.empty() || (url == "none" && std::string(name) == "TL_FEEDBACK_FALLBACK_URL")) continue;
    if (const std::string problem = ServerUrlProblem(url); !problem.empty()) {
      return std::string(name) + "=" + tl::PrintableOrigin(url) + ": " + problem +
             ". Both servers must be https:// URLs with a host (the fallback may be none); "
             "reports go only over HTTPS with a verified certificate";
    }
  }
  return std::string();
}

std::string RehearsalProblem(bool simulatedClock) {
  if (!simulatedClock) return std::string();
  const std::string root = tl::SettingOr("TL_PROGRAMDATA", tl::kDefaultProgramData);
  struct stat given {}, service {};
  const bool same = root == tl::kDefaultProgramData ||
                    (stat(root.c_str(), &given) == 0 && stat(tl::kDefaultProgramData, &service) == 0 &&
                     given.st_dev == service.st_dev && given.st_ino == service.st_ino);
  if (!same) return std::string();
  return "--virtual-clock and --time-scale rehearse on a data directory of their own: under " +
         root + " is the installed service's, whose history would take the simulated times and "
         "hold back its real reports; give --data-root DIR";
}

}  // namespace tlhost
