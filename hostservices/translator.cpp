/*
 * Picks a language once, at construction, and looks texts up in a static table by that language.
 * The default constructor takes the name from the process locale, or from the environment when the
 * locale is neutral; Choose then reduces the name to a table entry.
 */
#include "hostservices/translator.h"

#include <clocale>
#include <cstdlib>
#include <cstring>

namespace tl {
namespace {

struct Translation {
  const char* language;
  const wchar_t* componentName;
};

// English first: the fallback.
const Translation kTranslations[] = {
    {"en", L"Customer Experience Feedback"},
    {"de", L"Kundenerfahrungs-Feedback"},
    {"fr", L"Commentaires sur l\u2019exp\u00e9rience client"},
    {"es", L"Comentarios sobre la experiencia del cliente"},
    {"ja", L"\u30ab\u30b9\u30bf\u30de\u30fc \u30a8\u30af\u30b9\u30da\u30ea\u30a8\u30f3\u30b9 "
           L"\u30d5\u30a3\u30fc\u30c9\u30d0\u30c3\u30af"},
};

// The prefix test makes "C.UTF-8" neutral too, since it names an encoding but no language.
bool IsNeutral(const char* name) {
  return name == nullptr || name[0] == '\0' || std::strcmp(name, "C") == 0 ||
         std::strcmp(name, "POSIX") == 0 || std::strncmp(name, "C.", 2) == 0;
}

// Expects a null-terminated array. An empty variable counts as unset, so LC_ALL="" lets
// LC_MESSAGES decide, while LC_ALL="C" ends the search.
const char* FirstSet(const char* const* names) {
  for (; *names != nullptr; ++names) {
    const char* value = std::getenv(*names);
    if (value != nullptr && value[0] != '\0') return value;
  }
  return nullptr;
}

std::string ProcessLocaleName() {
  // Copied at once: the text setlocale answers may change with the next call.
  const char* current = std::setlocale(LC_MESSAGES, nullptr);
  if (!IsNeutral(current)) return current;
  static const char* const kVariables[] = {"LC_ALL", "LC_MESSAGES", "LANG", nullptr};
  const char* fromEnvironment = FirstSet(kVariables);
  return fromEnvironment != nullptr ? fromEnvironment : "C";
}

// "de_DE.UTF-8@euro" -> the entry for "de"; unknown or neutral names -> English.
const Translation& Choose(const std::string& localeName) {
  // Without a separator find_first_of gives npos and substr keeps the whole name, so "fr" works as
  // well as "fr_CA". The comparison is case-sensitive: "DE" gets English.
  const std::string language = localeName.substr(0, localeName.find_first_of("_.@-"));
  for (const Translation& t : kTranslations) {
    if (language == t.language) return t;
  }
  return kTranslations[0];
}

}  // namespace

UITranslator::UITranslator() : UITranslator(ProcessLocaleName()) {}

UITranslator::UITranslator(const std::string& localeName)
    : language_(Choose(localeName).language) {}

const wchar_t* UITranslator::operator()(int key) const {
  // language_ came from the table, so this finds the same entry again.
  const Translation& t = Choose(language_);
  switch (key) {
    case FarcallComponentName:
      return t.componentName;
    default:
      return nullptr;
  }
}

}  // namespace tl
