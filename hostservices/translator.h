// The host library's text translator: user-visible texts by key, in the language of the process
// locale, English when the locale names a language without a translation.
//
// The language comes from the LC_MESSAGES category of the process locale when the process has
// chosen one (anything but "C" or "POSIX"); otherwise from the environment in the order that
// setlocale(LC_ALL, "") reads it (LC_ALL, LC_MESSAGES, LANG), so a host that never calls
// setlocale still speaks its user's language.
//
// Thread rule: a translator is immutable after construction; its texts are static.
#ifndef HOSTSERVICES_TRANSLATOR_H
#define HOSTSERVICES_TRANSLATOR_H

#include <string>

namespace tl {

class UITranslator {
 public:
  enum Key {
    FarcallComponentName,  // the feedback component's display name
  };

  // The language of the process locale.
  UITranslator();
  // The language of a locale name such as "de_DE.UTF-8", "fr" or "C".
  explicit UITranslator(const std::string& localeName);

  // The text of `key`, or null for a key without one. Valid for the life of the process.
  const wchar_t* operator()(int key) const;

  // The language chosen: "en", "de", "fr", "ja", ...
  const char* Language() const { return language_; }

 private:
  const char* language_;  // static storage
};

}  // namespace tl

#endif
