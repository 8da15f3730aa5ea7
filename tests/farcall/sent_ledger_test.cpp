#include "farcall/store/sent_ledger.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "hostservices/applog.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/temp_dir.h"

namespace {

using farcall::SentLedgerEntry;
using testsupport::ReadFile;
using testsupport::WriteFile;

// Braces fill the entry in field order. 1767225900 is 300 seconds after the start of 2026 in UTC,
// hence 00:05:00Z in the expected line; the URL's path /feedback is there to be dropped, since the
// line keeps the origin alone.
SentLedgerEntry Entry(const std::string& report) {
  return {1767225900, true, report, 7, std::string(64, 'a'), "https://127.0.0.1:8443/feedback", 200};
}

TEST(SentLedgerTest, ALineIsTabSeparatedFieldsInHeaderOrder) {
  SentLedgerEntry refused = Entry("feedback_data3.cef");
  refused.delivered = false;
  refused.httpStatus = 422;
  EXPECT_EQ(farcall::FormatSentLedgerLine(refused),
            "2026-01-01T00:05:00Z\trefused\tfeedback_data3.cef\t7\t" + std::string(64, 'a') +
                "\thttps://127.0.0.1:8443\t422\n");
}

TEST(SentLedgerTest, NamesCannotBreakTheLineOrItsColumns) {
  // Tab, line feed and backslash turn into \x09, \x0A and \x5C. Escaping the backslash too keeps a
  // name that already holds such text distinguishable. The byte 0xff passes through unchanged.
  const std::string line = farcall::FormatSentLedgerLine(Entry("a\tb\nc\\d\xff.cef"));
  EXPECT_NE(line.find("\ta\\x09b\\x0Ac\\x5Cd\xff.cef\t"), std::string::npos) << line;
}

class SentLedgerFileTest : public ::testing::Test {
 protected:
  std::string Dir() const { return dir_.path() + "/"; }
  std::string Ledger() const { return Dir() + farcall::kSentLedgerName; }
  std::string Rotated() const { return Dir() + farcall::kSentLedgerRotatedName; }
  testsupport::TempDir dir_;
  tl::ScopedLogCapture log_;
};

TEST_F(SentLedgerFileTest, ANewLedgerStartsWithTheHeaderAndIsPrivate) {
  ASSERT_TRUE(farcall::RecordSent(Dir(), Entry("a.cef")));
  ASSERT_TRUE(farcall::RecordSent(Dir(), Entry("b.cef")));
  EXPECT_EQ(ReadFile(Ledger()), std::string(farcall::kSentLedgerHeader) +
                                    farcall::FormatSentLedgerLine(Entry("a.cef")) +
                                    farcall::FormatSentLedgerLine(Entry("b.cef")));
  EXPECT_EQ(testsupport::ModeOf(Ledger()), 0600u);
}

// A line that keeps the file below the limit is appended; one that would reach it moves the file
// to sent.log.1 (replacing the older one) and starts afresh.
TEST_F(SentLedgerFileTest, RotatesBeforeALineWouldReachOneMebibyte) {
  const std::string line = farcall::FormatSentLedgerLine(Entry("c.cef"));
  const std::string below = std::string(farcall::kSentLedgerLimit - line.size() - 2, 'x') + '\n';
  WriteFile(Rotated(), "older");
  WriteFile(Ledger(), below);
  ASSERT_TRUE(farcall::RecordSent(Dir(), Entry("c.cef")));
  EXPECT_EQ(ReadFile(Ledger()).size(), farcall::kSentLedgerLimit - 1);
  EXPECT_EQ(ReadFile(Rotated()), "older");

  ASSERT_TRUE(farcall::RecordSent(Dir(), Entry("c.cef")));
  EXPECT_EQ(ReadFile(Rotated()), below + line);
  EXPECT_EQ(ReadFile(Ledger()), farcall::kSentLedgerHeader + line);

  // A line that would make the file exactly the limit rotates it too: it stays below.
  const std::string exact = std::string(farcall::kSentLedgerLimit - line.size() - 1, 'x') + '\n';
  WriteFile(Ledger(), exact);
  ASSERT_TRUE(farcall::RecordSent(Dir(), Entry("c.cef")));
  EXPECT_EQ(ReadFile(Rotated()), exact);
  EXPECT_EQ(ReadFile(Ledger()), farcall::kSentLedgerHeader + line);
}

// The disk fills while a line is written: the part that got there is taken back, and a line cut by
// a crash (no take-back possible) makes the next line start on a line of its own.
TEST_F(SentLedgerFileTest, ALineIsWrittenWholeOrNotAtAll) {
  ASSERT_TRUE(farcall::RecordSent(Dir(), Entry("a.cef")));
  const std::string whole = ReadFile(Ledger());
  {
    // Ten bytes fit, fewer than the timestamp column alone, so the write starts and then fails.
    const testsupport::ScopedFileSizeLimit full(whole.size() + 10);
    EXPECT_FALSE(farcall::RecordSent(Dir(), Entry("b.cef")));
  }
  EXPECT_EQ(ReadFile(Ledger()), whole);

  // The first ten characters, 2026-01-01, with no newline: the next record must first end this
  // line.
  const std::string cut = farcall::FormatSentLedgerLine(Entry("b.cef")).substr(0, 10);
  WriteFile(Ledger(), whole + cut);
  ASSERT_TRUE(farcall::RecordSent(Dir(), Entry("c.cef")));
  EXPECT_EQ(ReadFile(Ledger()), whole + cut + "\n" + farcall::FormatSentLedgerLine(Entry("c.cef")));
}

TEST_F(SentLedgerFileTest, ALedgerThatCannotBeWrittenIsLoggedAndAnswersFalse) {
  ASSERT_EQ(mkdir(Ledger().c_str(), 0700), 0);  // refused even to root, unlike a mode
  EXPECT_FALSE(farcall::RecordSent(Dir(), Entry("d.cef")));
  EXPECT_TRUE(log_.sink().Contains(
      'W', "The ledger " + Ledger() + " cannot be written; d.cef is not recorded there"));
}

}  // namespace
