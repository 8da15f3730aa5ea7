// The user-default locale name, checked against what setlocale itself answers in a child process
// given the same environment.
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

struct Answers {
  std::string ours;    // "<null>" when the query failed
  std::string theirs;  // setlocale(LC_ALL, "") in the same environment
};

// Runs both in a child whose environment holds only `env`, so the test's own locale never moves.
Answers AskInChild(const std::vector<std::pair<const char*, const char*>>& env) {
  int out[2];
  if (pipe(out) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(out[0]);
    clearenv();
    for (const auto& [name, value] : env) setenv(name, value, 1);
    std::string ours;
    if (!platform::QueryUserDefaultLocaleName(ours)) ours = "<null>";
    const char* theirs = std::setlocale(LC_ALL, "");
    const std::string text = ours + "\n" + (theirs != nullptr ? theirs : "<null>");
    (void)!write(out[1], text.data(), text.size());
    _exit(0);
  }
  close(out[1]);
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  close(out[0]);
  waitpid(pid, nullptr, 0);
  const size_t lf = text.find('\n');
  if (lf == std::string::npos) return {};
  return {text.substr(0, lf), text.substr(lf + 1)};
}

TEST(UserLocaleTest, AnswersWhatSetlocaleWouldWithoutCallingIt) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> env;
  } const cases[] = {
      {"nothing set", {}},
      {"LANG only", {{"LANG", "C.UTF-8"}}},
      {"LC_ALL over LANG", {{"LANG", "C"}, {"LC_ALL", "C.UTF-8"}}},
      {"LANG and a differing LC_TIME", {{"LANG", "C.UTF-8"}, {"LC_TIME", "C"}}},
      {"POSIX", {{"LC_ALL", "POSIX"}}},
      {"unknown locale", {{"LANG", "xx_YY.NOSUCH"}}},
      {"unknown category locale", {{"LANG", "C.UTF-8"}, {"LC_MESSAGES", "xx_YY"}}},
  };
  for (const Case& c : cases) {
    const Answers a = AskInChild(c.env);
    EXPECT_FALSE(a.theirs.empty()) << c.name;
    EXPECT_EQ(a.ours, a.theirs) << c.name;
  }
  // The composite form really occurs in this table.
  EXPECT_EQ(AskInChild({{"LANG", "C.UTF-8"}, {"LC_TIME", "C"}}).theirs.rfind("LC_CTYPE=", 0), 0u);
}

}  // namespace
