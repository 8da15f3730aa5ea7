#include "platform/user_locale.h"

#include <langinfo.h>
#include <locale.h>

#include <iterator>

namespace platform {
namespace {

struct Category {
  int id;
  const char* name;
};

// In the order of the categories' numbers, which is the order of setlocale's composite names.
const Category kCategories[] = {
    {LC_CTYPE, "LC_CTYPE"},         {LC_NUMERIC, "LC_NUMERIC"},
    {LC_TIME, "LC_TIME"},           {LC_COLLATE, "LC_COLLATE"},
    {LC_MONETARY, "LC_MONETARY"},   {LC_MESSAGES, "LC_MESSAGES"},
    {LC_PAPER, "LC_PAPER"},         {LC_NAME, "LC_NAME"},
    {LC_ADDRESS, "LC_ADDRESS"},     {LC_TELEPHONE, "LC_TELEPHONE"},
    {LC_MEASUREMENT, "LC_MEASUREMENT"}, {LC_IDENTIFICATION, "LC_IDENTIFICATION"},
};

class ScopedLocale {
 public:
  explicit ScopedLocale(locale_t l) : l_(l) {}
  ~ScopedLocale() {
    if (l_ != static_cast<locale_t>(0)) freelocale(l_);
  }
  ScopedLocale(const ScopedLocale&) = delete;
  ScopedLocale& operator=(const ScopedLocale&) = delete;
  locale_t get() const { return l_; }

 private:
  locale_t l_;
};

}  // namespace

bool QueryUserDefaultLocaleName(std::string& name) {
  // newlocale resolves "" through LC_ALL, the category's variable and LANG exactly as setlocale
  // does, loading each category, but into an object of its own.
  ScopedLocale user(newlocale(LC_ALL_MASK, "", static_cast<locale_t>(0)));
  if (user.get() == static_cast<locale_t>(0)) return false;
  std::string names[std::size(kCategories)];
  bool same = true;
  for (size_t i = 0; i < std::size(kCategories); ++i) {
    const char* n = nl_langinfo_l(_NL_LOCALE_NAME(kCategories[i].id), user.get());
    names[i] = n != nullptr ? n : "C";
    same = same && names[i] == names[0];
  }
  if (same) {
    name = names[0];
    return true;
  }
  name.clear();
  for (size_t i = 0; i < std::size(kCategories); ++i) {
    if (i != 0) name += ';';
    name += kCategories[i].name;
    name += '=';
    name += names[i];
  }
  return true;
}

}  // namespace platform
