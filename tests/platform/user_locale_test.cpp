// The user-default locale name, checked against what setlocale itself answers in a child process
// given the same environment. A locale that is not installed is checked against setlocale given an
// installed stand-in spelled differently in its place: the name must be what setlocale would
// answer had that locale been installed.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "platform/user_locale.h"

namespace {

using Env = std::vector<std::pair<const char*, const char*>>;

// An installed locale whose name, as setlocale reports it, appears nowhere else in the cases.
const char kStandIn[] = "C.utf8";

struct Answers {
  std::string ours;
  std::string missing;  // "variable=locale", or "" when nothing is missing
  std::string theirs;   // setlocale(LC_ALL, "") with `missing`'s locale replaced by the stand-in
};

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  if (from.empty()) return text;
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Runs both in a child whose environment holds only `env`, so the test's own locale never moves.
Answers AskInChild(const Env& env) {
  int out[2];
  if (pipe(out) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(out[0]);
    clearenv();
    for (const auto& [name, value] : env) setenv(name, value, 1);
    const platform::UserLocale ours = platform::QueryUserDefaultLocale();
    const std::string missing =
        ours.missingVariable.empty() ? "" : ours.missingVariable + "=" + ours.missingLocale;
    for (const auto& [name, value] : env) {
      if (value == ours.missingLocale) setenv(name, kStandIn, 1);
    }
    const char* theirs = std::setlocale(LC_ALL, "");
    const std::string text = ours.name + "\n" + missing + "\n" +
                             (theirs != nullptr ? Replaced(theirs, kStandIn, ours.missingLocale)
                                                : "<null>");
    (void)!write(out[1], text.data(), text.size());
    _exit(0);
  }
  close(out[1]);
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  close(out[0]);
  waitpid(pid, nullptr, 0);
  const size_t first = text.find('\n');
  const size_t second = text.find('\n', first + 1);
  if (second == std::string::npos) return {};
  return {text.substr(0, first), text.substr(first + 1, second - first - 1),
          text.substr(second + 1)};
}

TEST(UserLocaleTest, AnswersWhatSetlocaleWouldWithoutCallingItAndNamesALocaleNotInstalled) {
  struct Case {
    const char* name;
    Env env;
    const char* missing;
  } const cases[] = {
      {"nothing set", {}, ""},
      {"LANG only", {{"LANG", "C.UTF-8"}}, ""},
      {"LC_ALL over LANG", {{"LANG", "C"}, {"LC_ALL", "C.UTF-8"}}, ""},
      {"LANG and a differing LC_TIME", {{"LANG", "C.UTF-8"}, {"LC_TIME", "C"}}, ""},
      {"POSIX", {{"LC_ALL", "POSIX"}}, ""},
      {"unknown locale", {{"LANG", "xx_ZZ.UTF-8"}}, "LANG=xx_ZZ.UTF-8"},
      {"unknown category locale", {{"LANG", "C.UTF-8"}, {"LC_MESSAGES", "xx_YY"}},
       "LC_MESSAGES=xx_YY"},
      {"unknown LC_ALL", {{"LANG", "C.UTF-8"}, {"LC_ALL", "xx_YY.NOSUCH"}}, "LC_ALL=xx_YY.NOSUCH"},
      {"an empty LC_ALL is not set", {{"LC_ALL", ""}, {"LANG", "xx_YY"}}, "LANG=xx_YY"},
  };
  for (const Case& c : cases) {
    const Answers a = AskInChild(c.env);
    EXPECT_FALSE(a.theirs.empty()) << c.name;
    EXPECT_EQ(a.ours, a.theirs) << c.name;
    EXPECT_EQ(a.missing, c.missing) << c.name;
  }
  EXPECT_EQ(AskInChild({}).ours, "C");
  // The composite form really occurs in this table, also for a locale not installed.
  EXPECT_EQ(AskInChild({{"LANG", "C.UTF-8"}, {"LC_TIME", "C"}}).theirs.rfind("LC_CTYPE=", 0), 0u);
  EXPECT_NE(AskInChild({{"LANG", "C.UTF-8"}, {"LC_MESSAGES", "xx_YY"}})
                .ours.find(";LC_MESSAGES=xx_YY;"),
            std::string::npos);
}

}  // namespace
