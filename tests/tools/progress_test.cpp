// What tlhost run shows of the module's log records: the events a user watches for, each with
// the module's date, counted for the summary by their kind, whatever their text; other records
// pass unseen. The relay hands each record whole to the progress and to the raw destination.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hostservices/applog.h"
#include "progress.h"
#include "tests/support/private_socket.h"
#include "tests/support/temp_dir.h"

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

tl::LogRecord Record(uint32_t time, char importance, const char* function, const char* message,
                     tl::LogEventInfo event = {}) {
  tl::LogRecord r;
  r.time = time;
  r.importance = importance;
  r.function = function;
  r.file = "agent.cpp";
  r.line = 1;
  r.message = message;
  r.event = std::move(event);
  return r;
}

constexpr uint32_t kDay1 = 1767225600;  // 2026-01-01T00:00:00Z
using tl::Event;
using tl::LogEvent;

TEST(RunProgressTest, ShowsTheEventsWithTheModulesDateAndCountsThemByKind) {
  struct Case {
    tl::LogRecord record;
    const char* shown;  // "" for a record that shows nothing
  } const cases[] = {
      {Record(kDay1 + 600, 'I', "CFarcallAgent::CreateBencodeFile", "any words",
              Event(LogEvent::kReportWritten, "/d/outbound/feedback_data1.cef", 517)),
       "2026-01-01 00:10:00  report written: feedback_data1.cef, 517 bytes\n"},
      {Record(kDay1 + 86400, 'I', "CFarcallAgent::CreateBencodeFile", "any words",
              Event(LogEvent::kCrashReportWritten, "/d/outbound/crash_report2.cef", 9000)),
       "2026-01-02 00:00:00  crash report written: crash_report2.cef, 9000 bytes\n"},
      {Record(kDay1 + 86401, 'I', "CFarcallAgent::ScanAndPostFile", "any words",
              Event(LogEvent::kDelivered, "/d/outbound/crash_report2.cef", 9000, 200)),
       "2026-01-02 00:00:01  delivered crash_report2.cef: HTTP status 200\n"},
      // Every failed post counts, whatever the module says about it.
      {Record(kDay1, 'E', "CFileUploader::PostDataGetResponse",
              "Post to https://127.0.0.1:9 failed: Connection refused",
              Event(LogEvent::kPostFailed)),
       "2026-01-01 00:00:00  post failed: Post to https://127.0.0.1:9 failed: Connection refused\n"},
      {Record(kDay1, 'E', "CFileUploader::PostDataGetResponse",
              "Cannot open a request to https://x", Event(LogEvent::kPostFailed)),
       "2026-01-01 00:00:00  post failed: Cannot open a request to https://x\n"},
      {Record(kDay1, 'E', "CFarcallAgent::PostDataFile", "", Event(LogEvent::kPostFailed)),
       "2026-01-01 00:00:00  post failed: \n"},
      {Record(kDay1, 'W', "CFarcallAgent::ScanAndPostFile", "Server refused x with HTTP status 413",
              Event(LogEvent::kRefused, "x", 5, 413)),
       "2026-01-01 00:00:00  refused for good: Server refused x with HTTP status 413\n"},
      {Record(kDay1 + 300, 'I', "CFarcallAgent::OnTimerExpired",
              "Settings requested from the modules: 3 entries",
              Event(LogEvent::kSettingsRequested)),
       "2026-01-01 00:05:00  settings requested from the modules: 3 entries\n"},
      {Record(kDay1 + 300, 'E', "CFarcallAgent::OnTimerExpired", "any words",
              Event(LogEvent::kSettingsRequested)),
       "2026-01-01 00:05:00  settings request failed\n"},
      {Record(kDay1, 'I', "CFarcallAgent::ScanAndPostFile",
              "Holding 2 reports (TL_FEEDBACK_HOLD): none is posted", Event(LogEvent::kHeld)),
       "2026-01-01 00:00:00  holding 2 reports (TL_FEEDBACK_HOLD): none is posted\n"},
      {Record(kDay1, 'W', "CFarcallAgent::CreateBencodeFile", "The outbound queue is full: x",
              Event(LogEvent::kQueueFull, "x")),
       "2026-01-01 00:00:00  the outbound queue is full: x\n"},
      // Texts that once meant an event are only texts now.
      {Record(kDay1, 'E', "CFileUploader::PostDataGetResponse", "Post to https://x failed"), ""},
      {Record(kDay1, 'I', "CFarcallAgent::ScanAndPostFile", "Report x delivered, HTTP status 200"),
       ""},
      {Record(kDay1, 'E', "CFarcallAgent::InitFarcallAgent", "Broken"),
       "2026-01-01 00:00:00  error in CFarcallAgent::InitFarcallAgent: Broken\n"},
      {Record(kDay1 + 300, 'W', "CFarcallAgent::OnTimerExpired",
              "ExampleFile is not a module data file or crash-dump setting of this agent; it is "
              "ignored",
              Event(LogEvent::kKeyIgnored)),
       "2026-01-01 00:05:00  ExampleFile is not a module data file or crash-dump setting of this "
       "agent; it is ignored\n"},
      // Why the service ends: kept for tlhost to say as it stops, no line of its own.
      {Record(kDay1, 'E', "CFarcallAgent::InitFarcallAgent", "The data directory /d/ is in use",
              Event(LogEvent::kStartRefused)),
       ""},
      {Record(kDay1, 'W', "CFarcallAgent::Start", "Customer Experience Feedback module is disabled",
              Event(LogEvent::kDisabled)),
       ""},
  };
  for (const Case& c : cases) {
    Capture capture;
    tlhost::RunProgress progress(capture.out, false);
    progress.OnRecord(c.record);
    EXPECT_EQ(capture.Text(), c.shown) << c.record.message;
  }
  Capture capture;
  tlhost::RunProgress quiet(capture.out, true);
  for (const Case& c : cases) quiet.OnRecord(c.record);
  EXPECT_EQ(capture.Text(), "");  // nothing but the summary, at the end
  EXPECT_EQ(quiet.FeedbackReports(), 1u);
  EXPECT_EQ(quiet.CrashReports(), 1u);
  EXPECT_EQ(quiet.Delivered(), 1u);
  EXPECT_EQ(quiet.FailedPosts(), 3u);
  EXPECT_EQ(quiet.End().kind, LogEvent::kDisabled);
  EXPECT_EQ(quiet.End().message, "Customer Experience Feedback module is disabled");
  quiet.PrintSummary(0.5, 0, 0);
  EXPECT_NE(capture.Text().find("  posts            1 delivered, 3 failed, 1 refused for good\n"),
            std::string::npos)
      << capture.Text();
}

// A relay to the file raw.log, handing its records to a quiet progress as well.
class LogRelayTest : public ::testing::Test {
 protected:
  void StartToFile() {
    std::string error;
    ASSERT_TRUE(relay.Start(dir.File("raw.log"), &progress, error)) << error;
  }
  std::string Raw() { return testsupport::ReadFile(dir.File("raw.log")); }

  testsupport::TempDir dir;
  Capture capture;
  tlhost::RunProgress progress{capture.out, true};
  tlhost::LogRelay relay;
};

// What the module writes to the relay's sink path arrives whole: as the record's line in the raw
// file, and with its event at the progress.
TEST_F(LogRelayTest, HandsEachRecordWholeToTheProgressAndTheRawDestination) {
  ASSERT_NO_FATAL_FAILURE(StartToFile());
  const tl::LogRecord record =
      Record(kDay1, 'I', "CFarcallAgent::ScanAndPostFile", "Report a\tb delivered\n, HTTP status 200",
             Event(LogEvent::kDelivered, "/d/a\tb", 7, 200));
  // A line of another form (here the readable one) is passed on as it came, and counts for nothing.
  const std::string plain = tl::FormatLogRecord(record);
  {
    const auto module = tl::MakeLogSink(relay.SinkPath());
    ASSERT_NE(module, nullptr) << relay.SinkPath();
    module->Write(record);
    tl::MakeLogSink(relay.SinkPath().substr(std::strlen("records:")))->Write(record);
  }
  relay.Finish();
  EXPECT_EQ(progress.Delivered(), 1u);
  EXPECT_EQ(Raw(), plain + "\n" + "1970-01-01T00:00:00Z W  :0 " + plain + "\n");
}

// Sync returns once what the module logged before it has reached the progress, and the relay
// goes on afterwards; a relay that has finished answers false at once.
TEST_F(LogRelayTest, SyncReturnsOnceEveryEarlierRecordHasReachedTheProgress) {
  ASSERT_NO_FATAL_FAILURE(StartToFile());
  const auto module = tl::MakeLogSink(relay.SinkPath());
  ASSERT_NE(module, nullptr);
  EXPECT_TRUE(relay.Sync(10000));
  EXPECT_EQ(progress.End().kind, LogEvent::kNone);
  for (int i = 0; i < 200; ++i) module->Write(Record(kDay1, 'I', "f", "filler"));
  module->Write(Record(kDay1, 'E', "CFarcallAgent::InitFarcallAgent", "in use",
                       Event(LogEvent::kStartRefused)));
  ASSERT_TRUE(relay.Sync(10000)) << "the relay did not reach its mark within 10 s";
  EXPECT_EQ(progress.End().kind, LogEvent::kStartRefused);
  EXPECT_EQ(progress.End().message, "in use");
  module->Write(Record(kDay1, 'I', "f", "after"));
  relay.Finish();
  const std::string raw = Raw();
  EXPECT_NE(raw.find(" after"), std::string::npos);
  EXPECT_EQ(raw.find(" W  :0 "), std::string::npos) << "a mark was passed on as a line";
  EXPECT_FALSE(relay.Sync(10000));
}

// Relayed to syslog, a record keeps its priority ('E' is err, not info).
TEST_F(LogRelayTest, RelayedToSyslogEachRecordKeepsItsPriority) {
  const auto datagrams = testsupport::DatagramsSentTo("/dev", "/dev/log", [] {
    tlhost::LogRelay relay;
    std::string error;
    if (!relay.Start("syslog", nullptr, error)) _exit(4);
    const auto module = tl::MakeLogSink(relay.SinkPath());
    for (const char importance : {'E', 'W', 'I'}) module->Write(Record(kDay1, importance, "f", "m"));
    relay.Finish();
  });
  if (!datagrams) GTEST_SKIP() << "no mount namespace for a stand-in /dev/log";
  ASSERT_EQ(datagrams->size(), 3u);
  const int expected[] = {3, 4, 6};
  for (size_t i = 0; i < 3; ++i) {
    const std::string& d = (*datagrams)[i];
    ASSERT_EQ(d[0], '<') << d;
    EXPECT_EQ(std::atoi(d.c_str() + 1) & 7, expected[i]) << d;
  }
}

}  // namespace
