// What tlhost run shows of the module's log records: the events a user watches for, each with
// the module's date, counted for the summary; other records pass unseen.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "progress.h"

namespace {

// A stream in memory for what RunProgress prints.
struct Capture {
  char* buffer = nullptr;
  size_t size = 0;
  std::FILE* out = open_memstream(&buffer, &size);
  ~Capture() {
    std::fclose(out);
    free(buffer);
  }
  std::string Text() {
    std::fflush(out);
    return std::string(buffer, size);
  }
};

TEST(RunProgressTest, ShowsTheEventsWithTheModulesDateAndCountsThem) {
  struct Case {
    const char* record;
    const char* shown;  // "" for a record that shows nothing
  } const cases[] = {
      {"2026-01-01T00:10:00Z I CFarcallAgent::CreateBencodeFile agent_collection.cpp:120 Report "
       "/d/outbound/feedback_data1.cef written (517 bytes)",
       "2026-01-01 00:10:00  report written: feedback_data1.cef, 517 bytes\n"},
      {"2026-01-02T00:00:00Z I CFarcallAgent::CreateBencodeFile agent_collection.cpp:120 Report "
       "/d/outbound/crash_report2.cef written (9000 bytes)",
       "2026-01-02 00:00:00  crash report written: crash_report2.cef, 9000 bytes\n"},
      {"2026-01-02T00:00:01Z I CFarcallAgent::ScanAndPostFile agent_posting.cpp:199 Report "
       "/d/outbound/crash_report2.cef delivered, HTTP status 200",
       "2026-01-02 00:00:01  delivered crash_report2.cef: HTTP status 200\n"},
      {"2026-01-02T00:00:01Z E CFileUploader::SendHttpRequest file_uploader.cpp:105 Post to "
       "https://127.0.0.1:9 failed: Connection refused [CFileUploader::SendHttpRequest -> "
       "0xFE9D0001]",
       "2026-01-02 00:00:01  post to https://127.0.0.1:9 failed: Connection refused\n"},
      {"2026-01-02T00:00:01Z E CFileUploader::SendHttpRequest file_uploader.cpp:116 Server "
       "https://x answered HTTP status 503 [HttpSession::GetStatusCode -> 0x000001F7]",
       "2026-01-02 00:00:01  post failed: https://x answered HTTP status 503\n"},
      {"2026-01-01T00:05:00Z I CFarcallAgent::OnTimerExpired agent_timers.cpp:30 Settings "
       "requested from the modules: 3 entries",
       "2026-01-01 00:05:00  settings requested from the modules: 3 entries\n"},
      {"2026-01-01T00:05:00Z I CFarcallAgent::ScanAndPostFile agent_posting.cpp:198  File posted "
       "to Farcall server",
       ""},
      {"2026-01-01T00:05:00Z W CFarcallAgent::OnTimerExpired agent_timers.cpp:40 ExampleFile is "
       "not a module data file or crash-dump setting of this agent; it is ignored",
       "2026-01-01 00:05:00  ExampleFile is not a module data file or crash-dump setting of this "
       "agent; it is ignored\n"},
      {"not a record", ""},
  };
  for (const Case& c : cases) {
    Capture capture;
    tlhost::RunProgress progress(capture.out, false);
    progress.OnLogLine(c.record);
    EXPECT_EQ(capture.Text(), c.shown) << c.record;
  }
  Capture capture;
  tlhost::RunProgress quiet(capture.out, true);
  for (const Case& c : cases) quiet.OnLogLine(c.record);
  EXPECT_EQ(capture.Text(), "");  // nothing but the summary, at the end
  EXPECT_EQ(quiet.FeedbackReports(), 1u);
  EXPECT_EQ(quiet.CrashReports(), 1u);
  EXPECT_EQ(quiet.Delivered(), 1u);
  EXPECT_EQ(quiet.FailedPosts(), 2u);
}

}  // namespace
