#include "farcall/farcallagent/delivery_bookkeeping.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "hostservices/applog.h"
#include "tests/support/temp_dir.h"

namespace {

using farcall::DeliveryBookkeeping;
using farcall::SentLedgerEntry;
using testsupport::ReadFile;
using testsupport::WriteFile;

constexpr char kFn[] = "CFarcallAgent::ScanAndPostFile";

SentLedgerEntry Entry(const std::string& report, bool delivered = true) {
  return {1767225900, delivered, report, 7, std::string(64, 'a'), "https://127.0.0.1:8443", 200};
}

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

class DeliveryBookkeepingTest : public ::testing::Test {
 protected:
  std::string Dir() const { return dir_.path() + "/"; }
  std::string Ledger() const { return Dir() + farcall::kSentLedgerName; }
  std::string Report(size_t n) const { return Dir() + "feedback_data" + std::to_string(n) + ".cef"; }
  std::string Name(size_t n) const { return "feedback_data" + std::to_string(n) + ".cef"; }
  testsupport::TempDir dir_;
  tl::ScopedLogCapture log_;
};

// Overlapped: every line reaches the ledger in the order handed, and a report is gone only once
// its line is there. A watcher that finds a report gone reads the ledger after: the line must be
// in it already.
TEST_F(DeliveryBookkeepingTest, LinesKeepTheirOrderAndAReportGoesOnlyAfterItsLine) {
  constexpr size_t kReports = 200;
  std::string expected = farcall::kSentLedgerHeader;
  for (size_t n = 1; n <= kReports; ++n) {
    WriteFile(Report(n), "report");
    expected += farcall::FormatSentLedgerLine(Entry(Name(n)));
  }
  std::atomic<bool> done{false};
  std::vector<size_t> early;  // reports gone before their line was in the ledger
  std::thread watcher([&] {
    std::vector<bool> seen(kReports + 1, false);
    while (!done.load()) {
      for (size_t n = 1; n <= kReports; ++n) {
        if (seen[n] || Exists(Report(n))) continue;
        seen[n] = true;
        if (ReadFile(Ledger()).find("\t" + Name(n) + "\t") == std::string::npos) early.push_back(n);
      }
    }
  });
  {
    DeliveryBookkeeping bookkeeping(Dir(), kFn, false);
    for (size_t n = 1; n <= kReports; ++n) bookkeeping.Hand(Entry(Name(n)), Report(n), Name(n));
    EXPECT_TRUE(bookkeeping.Finish().empty());
    // Finish waited for all of it: nothing is left for the destructor.
    EXPECT_EQ(ReadFile(Ledger()), expected);
    for (size_t n = 1; n <= kReports; ++n) EXPECT_FALSE(Exists(Report(n))) << n;
  }
  done = true;
  watcher.join();
  EXPECT_TRUE(early.empty()) << "report " << early.front() << " went before its ledger line";
  EXPECT_EQ(log_.sink().Count('I', "Report " + Name(1) + " delivered, HTTP status 200"), 1u);
}

// In step, each report is settled before Hand returns: its line written, then the file gone.
TEST_F(DeliveryBookkeepingTest, InStepEachReportIsSettledBeforeHandReturns) {
  DeliveryBookkeeping bookkeeping(Dir(), kFn, true);
  for (size_t n = 1; n <= 3; ++n) {
    WriteFile(Report(n), "report");
    bookkeeping.Hand(Entry(Name(n)), Report(n), Name(n));
    EXPECT_FALSE(Exists(Report(n)));
    EXPECT_NE(ReadFile(Ledger()).find(farcall::FormatSentLedgerLine(Entry(Name(n)))),
              std::string::npos);
  }
}

// A digest left to the bookkeeping is taken from the bytes handed over, before the line is written.
TEST_F(DeliveryBookkeepingTest, ADigestLeftToTheBookkeepingIsThatOfTheBytesHandedOver) {
  farcall::UnhashedReport unhashed;
  unhashed.body.reset(new uint8_t[8]{'d', 'a', 't', 'a', '=', 'a', 'b', 'c'});
  unhashed.content = unhashed.body.get() + 5;
  SentLedgerEntry entry = Entry("1.cef");
  entry.size = 3;
  entry.sha256.clear();
  DeliveryBookkeeping bookkeeping(Dir(), kFn, false);
  bookkeeping.Hand(entry, std::string(), "1.cef", std::move(unhashed));
  bookkeeping.Finish();
  entry.sha256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";  // of "abc"
  EXPECT_EQ(ReadFile(Ledger()),
            std::string(farcall::kSentLedgerHeader) + farcall::FormatSentLedgerLine(entry));
}

// A refused report (no file: it was moved aside) only gets its line; a delivered one that cannot
// be deleted is logged and answered by Finish, in order, for the caller to remember.
TEST_F(DeliveryBookkeepingTest, UndeletedReportsAreAnsweredAndRefusedOnesOnlyRecorded) {
  const std::string gone1 = Dir() + "missing/1.cef";
  const std::string gone2 = Dir() + "missing/2.cef";
  DeliveryBookkeeping bookkeeping(Dir(), kFn, false);
  bookkeeping.Hand(Entry("1.cef"), gone1, "1.cef");
  bookkeeping.Hand(Entry("3.cef", false), std::string(), "3.cef");
  bookkeeping.Hand(Entry("2.cef"), gone2, "2.cef");
  EXPECT_EQ(bookkeeping.Finish(), (std::vector<std::string>{gone1, gone2}));
  EXPECT_TRUE(bookkeeping.Finish().empty());
  EXPECT_TRUE(log_.sink().Contains('W', "Can't remove 2.cef"));
  EXPECT_EQ(ReadFile(Ledger()), std::string(farcall::kSentLedgerHeader) +
                                    farcall::FormatSentLedgerLine(Entry("1.cef")) +
                                    farcall::FormatSentLedgerLine(Entry("3.cef", false)) +
                                    farcall::FormatSentLedgerLine(Entry("2.cef")));
  EXPECT_EQ(log_.sink().Count('I', "Report 3.cef delivered, HTTP status 200"), 0u);
}

// A ledger that cannot be written is logged; the delivered reports still go (the server has them).
TEST_F(DeliveryBookkeepingTest, AnUnwritableLedgerIsLoggedAndTheReportsStillGo) {
  ASSERT_EQ(mkdir(Ledger().c_str(), 0700), 0);
  WriteFile(Report(1), "report");
  DeliveryBookkeeping bookkeeping(Dir(), kFn, false);
  bookkeeping.Hand(Entry(Name(1)), Report(1), Name(1));
  EXPECT_TRUE(bookkeeping.Finish().empty());
  EXPECT_FALSE(Exists(Report(1)));
  EXPECT_TRUE(log_.sink().Contains('W', "The ledger " + Ledger() + " cannot be written; " +
                                            Name(1) + " is not recorded there"));
}

}  // namespace
