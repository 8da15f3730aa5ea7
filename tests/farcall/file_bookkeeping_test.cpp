#include "farcall/store/file_bookkeeping.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "farcall/store/data_store.h"
#include "hostservices/applog.h"
#include "platform/dir_reader.h"
#include "platform/text_conversion.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::Exists;
using testsupport::ReadFile;
using testsupport::WriteFile;

const char kFn[] = "Bookkeeping";

// What becomes of a file between its content being taken and the next look at its name.
enum class Then { kUnchanged, kUndeletable, kReplaced, kGone };

// Makes `path` a file with `content`, or a directory that cannot be deleted (it is not empty).
void Make(const std::string& path, Then kind, const std::string& content = "old") {
  if (kind == Then::kUndeletable) {
    ASSERT_TRUE(platform::MakeDirectories(path + "/inside"));
  } else {
    WriteFile(path, content);
  }
}

// A new file under the name: written beside it and moved over it, so never the same file.
void Replace(const std::string& path) {
  WriteFile(path + ".new", "new content");
  ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
}

void Apply(const std::string& path, Then kind) {
  if (kind == Then::kReplaced) Replace(path);
  if (kind == Then::kGone) {
    ASSERT_EQ(std::remove(path.c_str()), 0);
  }
}

struct UndeletedCase {
  const char* name;
  Then then;
  bool passedOver;       // the content counts as taken: the caller leaves the file alone
  bool nameHoldsAFile;   // after the look
  bool warns;            // the deletion failed again
  bool stillRemembered;  // a further look passes it over too
};

class UndeletedFilesTest : public ::testing::TestWithParam<UndeletedCase> {
 protected:
  testsupport::TempDir dir_;
  tl::ScopedLogCapture log_;
};

// Content taken once is never taken again while its name holds that file (an acknowledged
// report is not posted twice); a new file under the name is new content.
TEST_P(UndeletedFilesTest, ContentTakenOnceIsNeverTakenAgain) {
  const UndeletedCase& c = GetParam();
  const std::string path = dir_.File("feedback_data1.cef");
  Make(path, c.then);
  farcall::UndeletedFiles undeleted;
  undeleted.Remember(path, nullptr);
  Apply(path, c.then);

  EXPECT_EQ(undeleted.PassOver(path, kFn), c.passedOver);
  // A directory's deletion leaves its name in a way of the platform's own: not checked.
  if (c.then != Then::kUndeletable) {
    EXPECT_EQ(Exists(path), c.nameHoldsAFile);
  }
  if (c.then == Then::kReplaced) {
    EXPECT_EQ(ReadFile(path), "new content");
  }
  EXPECT_EQ(log_.sink().Contains('W', "Can't remove " + path + ", whose content was taken already"),
            c.warns);
  EXPECT_EQ(undeleted.PassOver(path, kFn), c.stillRemembered);
}

INSTANTIATE_TEST_SUITE_P(
    Bookkeeping, UndeletedFilesTest,
    ::testing::Values(UndeletedCase{"DeletedNow", Then::kUnchanged, true, false, false, false},
                      UndeletedCase{"StillUndeletable", Then::kUndeletable, true, true, true, true},
                      UndeletedCase{"ReplacedByNewContent", Then::kReplaced, false, true, false,
                                    false},
                      UndeletedCase{"GoneMeanwhile", Then::kGone, true, false, false, false}),
    [](const ::testing::TestParamInfo<UndeletedCase>& p) { return p.param.name; });

TEST(UndeletedFiles, ANameNeverRememberedIsNotPassedOver) {
  testsupport::TempDir dir;
  WriteFile(dir.File("a"), "a");
  farcall::UndeletedFiles undeleted;
  undeleted.Remember(dir.File("b"), nullptr);  // no such file: nothing to remember
  EXPECT_FALSE(undeleted.PassOver(dir.File("a"), kFn));
  EXPECT_FALSE(undeleted.PassOver(dir.File("b"), kFn));
  EXPECT_TRUE(Exists(dir.File("a")));
}

struct PendingCase {
  const char* name;
  Then second;       // what becomes of the second of three files before the deletion
  bool forgetFromSecond;  // its module's data left the payload (ForgetFrom its mark)
  bool secondKept;        // its name still holds a file
  const char* logged;     // the line about it: its importance, then the text with @ for the
                          // file's name; empty: none
  bool secondUndeleted;   // recorded as taken: passed over from now on, after a restart too
};

class PendingModuleFilesTest : public ::testing::TestWithParam<PendingCase> {
 protected:
  void SetUp() override { ASSERT_TRUE(platform::MakeDirectories(dir_.File("data/outbound"))); }
  farcall::TakenFile Taken(const std::string& name, Then kind) {
    farcall::TakenFile file{dir_.File(name), {}, {}};
    Make(file.path, kind);
    EXPECT_EQ(platform::GetFileIdentity(file.path, file.identity), 0);
    return file;
  }
  std::wstring Data() const { return platform::Utf8ToWide(dir_.File("data/")); }
  // A report of the pending files written: its transaction begun and finished.
  void WriteReport(farcall::DataStore& store) {
    ASSERT_EQ(store.BeginReport(dir_.File("data/outbound/feedback_data1.cef"), "le", {},
                                store.HistoryText(), kFn),
              0);
    WriteFile(dir_.File("data/outbound/feedback_data1.cef"), "le");
    store.FinishReport(kFn);
  }
  testsupport::TempDir dir_;
  tl::ScopedLogCapture log_;
};

// A module's data file is deleted only once a report holds its data, and only as it was read.
TEST_P(PendingModuleFilesTest, DeletesWhatAReportHoldsAndKeepsTheRest) {
  const PendingCase& c = GetParam();
  farcall::DataStore store;
  store.SetLayout(Data());
  farcall::PendingModuleFiles& pending = store.Pending();
  pending.Add({Taken("first.ben", Then::kUnchanged)});
  const size_t mark = pending.Mark();
  const farcall::TakenFile second = Taken("second.ben", c.second);
  pending.Add({second, Taken("third.ben", Then::kUnchanged)});
  if (c.forgetFromSecond) pending.ForgetFrom(mark);
  Apply(second.path, c.second);

  WriteReport(store);
  EXPECT_FALSE(Exists(dir_.File("first.ben")));
  if (c.second != Then::kUndeletable) {
    EXPECT_EQ(Exists(second.path), c.secondKept);
  }
  EXPECT_EQ(Exists(dir_.File("third.ben")), c.forgetFromSecond);
  const std::vector<tl::LogRecord> records = log_.sink().Records();
  if (*c.logged == '\0') {
    EXPECT_TRUE(records.empty());
  } else {
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].importance, c.logged[0]);
    std::string text = c.logged + 1;
    text.replace(text.find('@'), 1, second.path);
    EXPECT_EQ(records[0].message, text);
    EXPECT_EQ(records[0].function, kFn);
  }
  // A restart reads the record: what a report holds is never taken again.
  farcall::DataStore restarted;
  restarted.SetLayout(Data());
  EXPECT_EQ(restarted.PassOverTakenModuleFile(second.path, kFn), c.secondUndeleted);
  EXPECT_EQ(store.PassOverTakenModuleFile(second.path, kFn), c.secondUndeleted);

  // The list is empty afterwards: a second report deletes nothing.
  WriteFile(dir_.File("first.ben"), "written again");
  WriteReport(store);
  EXPECT_TRUE(Exists(dir_.File("first.ben")));
}

INSTANTIATE_TEST_SUITE_P(
    Bookkeeping, PendingModuleFilesTest,
    ::testing::Values(
        PendingCase{"AllDeleted", Then::kUnchanged, false, false, "", false},
        PendingCase{"ForgottenFilesStay", Then::kUnchanged, true, true, "", false},
        PendingCase{"AReplacedFileIsKept", Then::kReplaced, false, true,
                    "W@ was replaced after it was read; the new file is kept", false},
        PendingCase{"AnUndeletableFileIsNeverReportedAgain", Then::kUndeletable, false, true,
                    "EFailed to remove @ module specific dictionary file", true}),
    [](const ::testing::TestParamInfo<PendingCase>& p) { return p.param.name; });

}  // namespace
