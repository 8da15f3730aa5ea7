// The system sinks keep each record's priority and fields: the journal (its native protocol, sent
// by libsystemd to the journal's socket) and syslog (/dev/log). The sockets are private stand-ins
// that only a child process sees, so no journal needs to run.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>

#include "hostservices/applog.h"
#include "hostservices/journal_sink.h"
#include "tests/support/private_socket.h"
#include "tests/support/temp_dir.h"

namespace {

// libsystemd sends to this fixed path, so the test has to put its socket here instead of pointing
// the sink elsewhere.
constexpr char kJournalSocket[] = "/run/systemd/journal/socket";

tl::LogRecord Record(char importance, const std::string& message) {
  tl::LogRecord r;
  r.importance = importance;
  r.function = "CFarcallAgent::ScanAndPostFile";
  r.file = "agent_posting.cpp";
  r.line = 248;
  r.message = message;
  return r;
}

// The three records differ in what they carry: an event with report, size and status; an event of
// a kind alone plus a failure code; and neither. This shows both which fields are sent and which
// are left out.
TEST(JournalSinkTest, EachRecordReachesTheJournalWithItsPriorityPositionAndEventFields) {
  tl::LogRecord delivered = Record('I', "Report /d/outbound/feedback_data3.cef delivered, HTTP status 200");
  delivered.event = tl::Event(tl::LogEvent::kDelivered, "/d/outbound/feedback_data3.cef", 517, 200);
  tl::LogRecord failed = Record('E', "Post to https://127.0.0.1:9 failed: Connection refused");
  failed.event = tl::Event(tl::LogEvent::kPostFailed);
  failed.hasCode = true;
  failed.operation = "CFileUploader::SendHttpRequest";
  failed.code = 0xFE460010;
  const tl::LogRecord warning = Record('W', "Can't remove x");

  const auto datagrams = testsupport::DatagramsSentTo("/run", kJournalSocket, [&] {
    const auto sink = tl::MakeLogSink("journal");
    for (const tl::LogRecord& r : {delivered, failed, warning}) sink->Write(r);
  });
  if (!datagrams) GTEST_SKIP() << "no mount namespace for a stand-in journal socket";
  ASSERT_EQ(datagrams->size(), 3u);

  auto fields = testsupport::JournalDatagramFields((*datagrams)[0]);
  EXPECT_EQ(fields["PRIORITY"], "6");
  EXPECT_EQ(fields["MESSAGE"], delivered.message);
  EXPECT_EQ(fields["CODE_FILE"], "agent_posting.cpp");
  EXPECT_EQ(fields["CODE_LINE"], "248");
  EXPECT_EQ(fields["CODE_FUNC"], "CFarcallAgent::ScanAndPostFile");
  EXPECT_EQ(fields["MESSAGE_ID"], tl::JournalMessageId(tl::LogEvent::kDelivered));
  EXPECT_EQ(fields["FARCALL_EVENT"], "delivered");
  // Only the file name is sent here; the directory /d/outbound stays in MESSAGE.
  EXPECT_EQ(fields["FARCALL_REPORT"], "feedback_data3.cef");
  EXPECT_EQ(fields["FARCALL_REPORT_SIZE"], "517");
  EXPECT_EQ(fields["FARCALL_HTTP_STATUS"], "200");

  fields = testsupport::JournalDatagramFields((*datagrams)[1]);
  EXPECT_EQ(fields["PRIORITY"], "3");
  EXPECT_EQ(fields["MESSAGE_ID"], tl::JournalMessageId(tl::LogEvent::kPostFailed));
  EXPECT_EQ(fields["MESSAGE"], failed.message + " [CFileUploader::SendHttpRequest -> 0xFE460010]");
  EXPECT_EQ(fields["FARCALL_CODE"], "0xFE460010");
  EXPECT_EQ(fields["FARCALL_CODE_NAME"], "connect failed");
  // count tells a field that was left out from one sent empty.
  EXPECT_EQ(fields.count("FARCALL_REPORT"), 0u);

  fields = testsupport::JournalDatagramFields((*datagrams)[2]);
  EXPECT_EQ(fields["PRIORITY"], "4");
  EXPECT_EQ(fields.count("MESSAGE_ID"), 0u);  // not one of the module's events
}

TEST(JournalSinkTest, RecordsCarryTheIdentifierTheServiceNamesElseTheProgramsName) {
  const auto identifier = [] {
    for (const std::string& field : tl::JournalFields(Record('I', "m"))) {
      if (field.rfind("SYSLOG_IDENTIFIER=", 0) == 0) return field.substr(18);
    }
    return std::string();
  };
  EXPECT_EQ(identifier(), program_invocation_short_name);
  testsupport::ScopedEnv named("TL_LOG_IDENTIFIER", std::string("tessalink-feedback"));
  EXPECT_EQ(identifier(), "tessalink-feedback");
}

TEST(JournalSinkTest, EveryEventKindHasItsOwnMessageId) {
  std::set<std::string> ids;
  for (auto kind = static_cast<int>(tl::LogEvent::kDelivered);
       kind <= static_cast<int>(tl::LogEvent::kDisabled); ++kind) {
    const std::string id = tl::JournalMessageId(static_cast<tl::LogEvent>(kind));
    EXPECT_EQ(id.size(), 32u) << kind;
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    EXPECT_TRUE(ids.insert(id).second) << id;
  }
  EXPECT_STREQ(tl::JournalMessageId(tl::LogEvent::kNone), "");
}

// Unset TL_LOG under systemd (JOURNAL_STREAM names standard error) means the journal.
TEST(JournalSinkTest, TheJournalIsTheDefaultWhenStandardErrorIsTheJournalsStream) {
  struct stat st {};
  ASSERT_EQ(fstat(STDERR_FILENO, &st), 0);
  // systemd writes JOURNAL_STREAM as device and inode number in decimal, joined by a colon, so
  // this value names the test's own standard error.
  const std::string stream =
      std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  // A value naming another file (1:1) must not select the journal: a process can inherit the
  // variable after its standard error was redirected.
  struct Case {
    const char* journalStream;
    size_t datagrams;
  } const cases[] = {{stream.c_str(), 1}, {"1:1", 0}, {nullptr, 0}};
  for (const Case& c : cases) {
    const auto datagrams = testsupport::DatagramsSentTo("/run", kJournalSocket, [&] {
      // Both variables must be settled before SetSink drops the current sink and a new choice is
      // made; the changes stay in the child's environment.
      unsetenv("TL_LOG");
      if (c.journalStream != nullptr) setenv("JOURNAL_STREAM", c.journalStream, 1);
      else unsetenv("JOURNAL_STREAM");
      tl::CAppLog::SetSink(nullptr);  // chosen again from the settings
      TL_LOG("f", 'W', "to the journal");
    });
    if (!datagrams) GTEST_SKIP() << "no mount namespace for a stand-in journal socket";
    ASSERT_EQ(datagrams->size(), c.datagrams) << (c.journalStream ? c.journalStream : "unset");
    if (c.datagrams != 0) {
      auto fields = testsupport::JournalDatagramFields((*datagrams)[0]);
      EXPECT_EQ(fields["MESSAGE"], "to the journal");
      EXPECT_EQ(fields["PRIORITY"], "4");
    }
  }
}

TEST(SyslogSinkTest, KeepsEachRecordsPriority) {
  const auto datagrams = testsupport::DatagramsSentTo("/dev", "/dev/log", [] {
    const auto sink = tl::MakeLogSink("syslog");
    for (const char importance : {'E', 'W', 'I'}) sink->Write(Record(importance, "m"));
  });
  if (!datagrams) GTEST_SKIP() << "no mount namespace for a stand-in /dev/log";
  ASSERT_EQ(datagrams->size(), 3u);
  const int expected[] = {3, 4, 6};  // err, warning, info
  for (size_t i = 0; i < 3; ++i) {
    const std::string& d = (*datagrams)[i];
    ASSERT_EQ(d[0], '<') << d;
    // The number in the angle brackets is facility * 8 + severity, so its low three bits are the
    // severity: 14 is 1 * 8 + 6, and 14 & 7 gives 6, info. atoi stops at the closing bracket.
    EXPECT_EQ(std::atoi(d.c_str() + 1) & 7, expected[i]) << d;
  }
}

}  // namespace
