// The store's transactions and recovery: an agent killed at each step of a report's transaction
// (a child process killed there), a removal cut short, a delivered report whose deletion did not
// last, and what a start that cannot make the data directory says.
#include "farcall/store/data_store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "farcall/store/report_journal.h"
#include "farcall/store/sent_ledger.h"
#include "hostservices/applog.h"
#include "hostservices/sha256.h"
#include "platform/dir_reader.h"
#include "platform/file_identity.h"
#include "platform/text_conversion.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::Exists;
using testsupport::ReadFile;
using testsupport::WriteFile;

const char kFn[] = "CFarcallAgent::InitFarcallAgent";

enum class KilledAt {
  kBeforeTheName,      // the intent synced, the report not yet published
  kAfterTheName,       // the report published, its sources not yet recorded
  kWhileMovedAside,    // the module file moved aside for its removal
};

class DataStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::MakeDirectories(Data() + "outbound"));
    WriteFile(Module(), "d1:ai1ee");
  }
  std::string Data() const { return root_.File("data/"); }
  std::string Module() const { return root_.File("tunnel.ben"); }
  std::string Report() const { return Data() + "outbound/feedback_data1.cef"; }
  // A store on the data directory, opened as a start opens it.
  void Open(farcall::DataStore& store) {
    store.SetLayout(platform::Utf8ToWide(Data()));
    ASSERT_TRUE(store.Open(kFn));
  }
  // A child agent writes one report from the module file and is killed at `point`.
  void KilledWhileWriting(KilledAt point) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      farcall::DataStore store;
      store.SetLayout(platform::Utf8ToWide(Data()));
      if (!store.Open(kFn)) _exit(2);
      farcall::TakenFile file{Module(), {}, {}};
      if (platform::GetFileIdentity(Module(), file.identity) != 0) _exit(3);
      store.Pending().Add({file});
      store.Sequence() = 1;
      const std::string history = store.HistoryTextWith(2, {{"last_feedback", "1234"}});
      if (store.BeginReport(Report(), "le", {}, history, kFn) != 0) _exit(4);
      if (point == KilledAt::kBeforeTheName) kill(getpid(), SIGKILL);
      WriteFile(Report(), "le");
      if (point == KilledAt::kAfterTheName) kill(getpid(), SIGKILL);
      store.SetRemovalProbe([](const std::string&) { kill(getpid(), SIGKILL); });
      store.FinishReport(kFn);
      _exit(5);
    }
    // Bounded: a child that never reaches its kill is ended and said so.
    int status = 0;
    pid_t ended = 0;
    for (int waited = 0; (ended = waitpid(child, &status, WNOHANG)) == 0 && waited < 3000;
         ++waited) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (ended == 0) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      FAIL() << "the child agent did not reach its kill within 30 s";
    }
    ASSERT_EQ(ended, child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
  }
  // Hidden names beside the module file.
  std::vector<std::string> Hidden() const {
    std::vector<std::string> names;
    platform::DirReader reader;
    EXPECT_EQ(reader.Open(root_.path()), 0);
    for (std::string name; reader.Next(name);) {
      if (name[0] == '.' && name != "." && name != "..") names.push_back(name);
    }
    return names;
  }
  testsupport::TempDir root_;
  tl::ScopedLogCapture log_;
};

// Killed at each step, the next start finishes the transaction when the report has its name (its
// module file never read again, the history moved) and undoes it when not (the file stays).
TEST_F(DataStoreTest, AStartFinishesOrUndoesTheTransactionOfAnAgentKilledAtAnyStep) {
  struct Case {
    KilledAt point;
    bool written;
  } const cases[] = {
      {KilledAt::kBeforeTheName, false},
      {KilledAt::kAfterTheName, true},
      {KilledAt::kWhileMovedAside, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.point));
    WriteFile(Module(), "d1:ai1ee");
    std::remove(Report().c_str());
    std::remove((Data() + "history").c_str());
    KilledWhileWriting(c.point);
    ASSERT_TRUE(Exists(Data() + farcall::kReportJournalName));
    farcall::DataStore store;
    Open(store);
    EXPECT_FALSE(Exists(Data() + farcall::kReportJournalName));
    EXPECT_TRUE(Hidden().empty()) << "a file moved aside stays hidden";
    if (c.written) {
      EXPECT_FALSE(Exists(Module())) << "its data is in a report";
      EXPECT_NE(ReadFile(Data() + "history").find("\r\nlast_sequence_number:2\r\nlast_post:\r\n"
                                                   "last_feedback:1234\r\n"),
                std::string::npos);
    } else {
      EXPECT_EQ(ReadFile(Module()), "d1:ai1ee");
      EXPECT_FALSE(store.PassOverTakenModuleFile(Module(), kFn));
      EXPECT_FALSE(Exists(Data() + "history"));
    }
  }
}

// A removal cut short left a module's file under its hidden name: the file taken goes (its data
// is in a report), a new file put under the name meanwhile comes back, and one that cannot come
// back (the name is taken again) is kept and said so.
TEST_F(DataStoreTest, FilesMovedAsideByAnInterruptedRemovalAreFoundAtStart) {
  // Killed with the file taken under its hidden name; a new file put under the name meanwhile
  // was moved aside as well, by a removal of an earlier version that died too.
  KilledWhileWriting(KilledAt::kWhileMovedAside);
  const std::string olderAside = root_.File(".tunnel.ben.staging.99999.taken");
  WriteFile(olderAside, "d1:ai2ee");
  {
    farcall::DataStore store;
    Open(store);
  }
  EXPECT_EQ(ReadFile(Module()), "d1:ai2ee") << "the new data is given back";
  EXPECT_TRUE(Hidden().empty());
  EXPECT_TRUE(log_.sink().Contains(
      'W', Module() + ", moved aside by a removal that did not finish, is back"));

  // Once more, with the name taken again by then: kept under the hidden name, and said.
  KilledWhileWriting(KilledAt::kWhileMovedAside);
  const std::string aside = platform::TakenAsideStem(Module(), 99998);
  WriteFile(aside, "d1:ai3ee");
  WriteFile(Module(), "d1:ai4ee");
  {
    farcall::DataStore store;
    Open(store);
  }
  EXPECT_EQ(ReadFile(aside), "d1:ai3ee");
  EXPECT_EQ(ReadFile(Module()), "d1:ai4ee");
  EXPECT_EQ(Hidden(), std::vector<std::string>{aside.substr(aside.rfind('/') + 1)});
  bool said = false;
  for (const tl::LogRecord& r : log_.sink().Records()) {
    said = said || (r.importance == 'E' &&
                    r.message.find(Module() + ", moved aside by a removal that did not finish, "
                                              "cannot go back; it is kept as " + aside) == 0);
  }
  EXPECT_TRUE(said);
}

// The ledger holds a report as delivered but its deletion did not last (a power cut): the start
// removes it rather than post it again, and says so once; other reports stay.
TEST_F(DataStoreTest, AWaitingReportTheLedgerHoldsAsDeliveredIsRemovedAtStart) {
  const std::string delivered = "li1ee";
  WriteFile(Data() + "outbound/feedback_data3.cef", delivered);
  WriteFile(Data() + "outbound/crash_report4.cef", "li2ee");
  ASSERT_TRUE(farcall::RecordSent(
      Data(), {1, true, "feedback_data3.cef", delivered.size(),
               tl::Sha256Hex(delivered.data(), delivered.size()), "https://127.0.0.1", 200}));
  farcall::DataStore store;
  Open(store);
  EXPECT_FALSE(Exists(Data() + "outbound/feedback_data3.cef"));
  EXPECT_EQ(ReadFile(Data() + "outbound/crash_report4.cef"), "li2ee");
  EXPECT_EQ(log_.sink().Count('I', "Report " + Data() +
                                       "outbound/feedback_data3.cef was delivered already (the "
                                       "ledger holds its digest); removed, not posted again"),
            1u);
}

// A data directory that cannot be made says why, in words.
TEST_F(DataStoreTest, ADirectoryThatCannotBeMadeIsLoggedWithItsReason) {
  WriteFile(root_.File("blocked"), "a file where a directory should be");
  farcall::DataStore store;
  store.SetLayout(platform::Utf8ToWide(root_.File("blocked/data/")));
  EXPECT_FALSE(store.Open(kFn));
  EXPECT_TRUE(log_.sink().Contains('E', "Failed to create " + root_.File("blocked/data/") +
                                            "moduledata/ Directory (Not a directory)"));
}

}  // namespace
