// After logrotate has moved a log file away, a reopen sends the next records to a new file at the
// same path; the moved file keeps what it had.
#include <gtest/gtest.h>

#include <cstdio>

#include "hostservices/applog.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(LogReopen, AFileSinkStartsAnewAtItsPathAfterARotation) {
  testsupport::TempDir dir;
  const std::string path = dir.File("module.log");
  auto sink = tl::MakeFileLogSink(path);
  ASSERT_NE(sink, nullptr);
  tl::LogRecord record;
  record.message = "before";
  sink->Write(record);
  ASSERT_EQ(std::rename(path.c_str(), dir.File("module.log.1").c_str()), 0);
  record.message = "still old";
  sink->Write(record);

  tl::ReopenLogFiles();
  record.message = "after";
  sink->Write(record);
  const std::string rotated = testsupport::ReadFile(dir.File("module.log.1"));
  const std::string fresh = testsupport::ReadFile(path);
  EXPECT_NE(rotated.find("before"), std::string::npos);
  EXPECT_NE(rotated.find("still old"), std::string::npos);
  EXPECT_EQ(rotated.find("after"), std::string::npos);
  EXPECT_NE(fresh.find("after"), std::string::npos);
  EXPECT_EQ(fresh.find("before"), std::string::npos);
}

}  // namespace
