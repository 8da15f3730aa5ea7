// rejected/ keeps the latest refused reports only: the oldest go first, each with a warning, and
// what is no report file (a directory) is never touched.
#include "farcall/store/rejected_bound.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <string>

#include "hostservices/applog.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(RejectedBoundTest, TheOldestRefusedReportsGoOnceThereAreMoreThanTheBound) {
  testsupport::TempDir dir;
  const std::string rejected = dir.path() + "/";
  const size_t total = farcall::kMaxRejectedReports + 3;
  for (size_t i = 0; i < total; ++i) {
    // Names run against age, so the order is the files' time, not their names.
    const std::string path = rejected + "r" + std::to_string(total - i) + ".cef";
    testsupport::WriteFile(path, "x");
    const timeval times[2] = {{static_cast<time_t>(1767225600 + i), 0},
                              {static_cast<time_t>(1767225600 + i), 0}};
    ASSERT_EQ(utimes(path.c_str(), times), 0);
  }
  ASSERT_EQ(mkdir((rejected + "a-directory").c_str(), 0700), 0);
  tl::ScopedLogCapture log;

  EXPECT_EQ(farcall::BoundRejectedDirectory(rejected, "Caller"), 3u);
  for (size_t n = total; n > total - 3; --n) {
    EXPECT_FALSE(testsupport::Exists(rejected + "r" + std::to_string(n) + ".cef")) << n;
  }
  EXPECT_TRUE(testsupport::Exists(rejected + "r" + std::to_string(total - 3) + ".cef"));
  EXPECT_TRUE(testsupport::Exists(rejected + "a-directory"));
  EXPECT_EQ(log.sink().Records().size(), 3u);
  EXPECT_EQ(farcall::BoundRejectedDirectory(rejected, "Caller"), 0u);  // at the bound: nothing
}

}  // namespace
