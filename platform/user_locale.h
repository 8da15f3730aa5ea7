// The name of the user-default locale of the environment, as the C library's setlocale(LC_ALL, "")
// would answer it, found without changing the process's locale: setlocale is not thread-safe, and
// while it is switched every thread of the host formats text in another locale.
#ifndef PLATFORM_USER_LOCALE_H
#define PLATFORM_USER_LOCALE_H

#include <string>

namespace platform {

// "C.UTF-8", or the composite "LC_CTYPE=...;LC_NUMERIC=...;..." when the categories differ.
// False when the environment names a locale that cannot be loaded (setlocale would answer null).
bool QueryUserDefaultLocaleName(std::string& name);

}  // namespace platform

#endif
