#include "platform/user_locale.h"

#include <langinfo.h>
#include <locale.h>

#include <cstdlib>
#include <iterator>

namespace platform {
namespace {

struct Category {
  int id;
  int mask;
  const char* name;
};

// In the order of the categories' numbers, which is the order of setlocale's composite names.
const Category kCategories[] = {
    {LC_CTYPE, LC_CTYPE_MASK, "LC_CTYPE"},
    {LC_NUMERIC, LC_NUMERIC_MASK, "LC_NUMERIC"},
    {LC_TIME, LC_TIME_MASK, "LC_TIME"},
    {LC_COLLATE, LC_COLLATE_MASK, "LC_COLLATE"},
    {LC_MONETARY, LC_MONETARY_MASK, "LC_MONETARY"},
    {LC_MESSAGES, LC_MESSAGES_MASK, "LC_MESSAGES"},
    {LC_PAPER, LC_PAPER_MASK, "LC_PAPER"},
    {LC_NAME, LC_NAME_MASK, "LC_NAME"},
    {LC_ADDRESS, LC_ADDRESS_MASK, "LC_ADDRESS"},
    {LC_TELEPHONE, LC_TELEPHONE_MASK, "LC_TELEPHONE"},
    {LC_MEASUREMENT, LC_MEASUREMENT_MASK, "LC_MEASUREMENT"},
    {LC_IDENTIFICATION, LC_IDENTIFICATION_MASK, "LC_IDENTIFICATION"},
};
constexpr size_t kCount = std::size(kCategories);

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

// The variable that decides a category, as setlocale resolves "": LC_ALL, then the category's
// own variable, then LANG, each only when set and not empty; null when none is.
const char* DecidingVariable(const char* category) {
  for (const char* variable : {"LC_ALL", category, "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return variable;
  }
  return nullptr;
}

std::string Joined(const std::string (&names)[kCount]) {
  bool same = true;
  for (const std::string& n : names) same = same && n == names[0];
  if (same) return names[0];
  std::string joined;
  for (size_t i = 0; i < kCount; ++i) {
    if (i != 0) joined += ';';
    joined += kCategories[i].name;
    joined += '=';
    joined += names[i];
  }
  return joined;
}

}  // namespace

UserLocale QueryUserDefaultLocale() {
  UserLocale result;
  std::string names[kCount];
  // newlocale resolves "" through LC_ALL, the category's variable and LANG exactly as setlocale
  // does, loading each category, but into an object of its own.
  ScopedLocale user(newlocale(LC_ALL_MASK, "", static_cast<locale_t>(0)));
  if (user.get() != static_cast<locale_t>(0)) {
    for (size_t i = 0; i < kCount; ++i) {
      const char* n = nl_langinfo_l(_NL_LOCALE_NAME(kCategories[i].id), user.get());
      names[i] = n != nullptr ? n : "C";
    }
    result.name = Joined(names);
    return result;
  }
  // A locale the environment names is not installed (common on servers and in containers): the
  // names are reported as asked, which is what setlocale answers for installed ones.
  for (size_t i = 0; i < kCount; ++i) {
    const char* variable = DecidingVariable(kCategories[i].name);
    const std::string asked = variable != nullptr ? std::getenv(variable) : "C";
    names[i] = asked == "POSIX" ? "C" : asked;
    if (!result.missingVariable.empty() || variable == nullptr) continue;
    ScopedLocale one(newlocale(kCategories[i].mask, asked.c_str(), static_cast<locale_t>(0)));
    if (one.get() == static_cast<locale_t>(0)) {
      result.missingVariable = variable;
      result.missingLocale = asked;
    }
  }
  result.name = Joined(names);
  return result;
}

}  // namespace platform
