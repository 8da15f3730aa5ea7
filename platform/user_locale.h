// The name of the user-default locale of the environment, as the C library's setlocale(LC_ALL, "")
// would answer it, found without changing the process's locale: setlocale is not thread-safe, and
// while it is switched every thread of the host formats text in another locale.
#ifndef PLATFORM_USER_LOCALE_H
#define PLATFORM_USER_LOCALE_H

#include <string>

namespace platform {

struct UserLocale {
  // "C.UTF-8", or the composite "LC_CTYPE=...;LC_NUMERIC=...;..." when the categories differ;
  // "C" when the environment names none.
  std::string name;
  // Empty when every locale the environment names can be loaded. Otherwise the variable (LC_ALL,
  // a category's LC_ variable, or LANG) that names the first one that cannot, and that locale:
  // `name` is then what setlocale would answer had it been installed, the names as asked.
  std::string missingVariable;
  std::string missingLocale;
};

UserLocale QueryUserDefaultLocale();

}  // namespace platform

#endif
