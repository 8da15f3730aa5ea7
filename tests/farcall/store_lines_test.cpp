// The store's line files byte for byte: a journal or a record of taken files that one release
// wrote is what the next one reads at its start, so their layout cannot drift.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "farcall/store/escaped_name.h"
#include "farcall/store/report_journal.h"
#include "farcall/store/taken_record.h"
#include "hostservices/applog.h"
#include "tests/support/temp_dir.h"

namespace {

// 64 characters, the length of a SHA-256 in hex.
const std::string kDigest(64, 'b');
const char kFn[] = "StoreLinesTest";

// A module entry carries a digest, while the dump entries below leave theirs empty, which a line
// shows as "-". The last identity number is the modification time in nanoseconds since 1970.
farcall::TakenEntry Module(const std::string& path) {
  return {farcall::TakenKind::kModuleFile, path, {2049, 131, 42, 1767225900123456789}, kDigest};
}

TEST(StoreLinesTest, NamesAreEscapedAndReadBackOrRefused) {
  // Tab, newline, backslash and 0x7F must come out as \x and two hex digits, while the UTF-8 bytes
  // C3 A9 stay as they are. Escaping the backslash keeps a name that literally contains "\x09"
  // from reading back as a tab.
  const std::string name = "a\tb\nc\\d\x7F\xC3\xA9.dat";
  EXPECT_EQ(farcall::EscapedName(name), "a\\x09b\\x0Ac\\x5Cd\\x7F\xC3\xA9.dat");
  std::string back;
  ASSERT_TRUE(farcall::UnescapedName(farcall::EscapedName(name), back));
  EXPECT_EQ(back, name);
  // In turn: one hex digit instead of two, a letter other than x after the backslash, a digit that
  // is not hex, and a raw tab, which the writer would have escaped.
  for (const char* bad : {"a\\x0", "a\\y41", "a\\xG1", "a\tb"}) {
    EXPECT_FALSE(farcall::UnescapedName(bad, back)) << bad;
  }
}

TEST(StoreLinesTest, AJournalKeepsItsLines) {
  farcall::ReportIntent intent;
  intent.report = "outbound/feedback_data7.cef";
  intent.sha256 = kDigest;
  intent.sources = {Module("in/mod\tdata.dat"),
                    {farcall::TakenKind::kDump, "dumps/a.dmp", {1, 2, 3, -4}, ""}};
  // The newline inside the history is escaped, so the whole history stays on one line of the
  // journal.
  intent.history = "sequence_number=8\nlast_post=0";
  const std::string text = farcall::FormatReportIntent(intent);
  EXPECT_EQ(text, "report\toutbound/feedback_data7.cef\t" + kDigest + "\n"
                  "module\t2049\t131\t42\t1767225900123456789\t" + kDigest + "\tin/mod\\x09data.dat\n"
                  "dump\t1\t2\t3\t-4\t-\tdumps/a.dmp\n"
                  "history\tsequence_number=8\\x0Alast_post=0\nend\n");
  farcall::ReportIntent back;
  ASSERT_TRUE(farcall::ParseReportIntent(text, back));
  EXPECT_EQ(back.report, intent.report);
  EXPECT_EQ(back.history, intent.history);
  ASSERT_EQ(back.sources.size(), 2u);
  EXPECT_EQ(back.sources[0].path, "in/mod\tdata.dat");
  EXPECT_EQ(back.sources[1].identity.modifiedNs, -4);
  // Cutting four characters removes exactly "end\n" and leaves the earlier lines whole. The text
  // must still be refused, as the end line is what tells a complete journal from one cut at a line
  // break.
  EXPECT_FALSE(farcall::ParseReportIntent(text.substr(0, text.size() - 4), back));  // no "end"
}

TEST(StoreLinesTest, TheRecordOfTakenFilesKeepsItsLines) {
  testsupport::TempDir dir;
  tl::ScopedLogCapture log;
  const std::string path = dir.File(farcall::kTakenRecordName);
  farcall::TakenRecord record;
  // No file exists at this path yet, and loading must still succeed, giving a record that can be
  // filled.
  ASSERT_TRUE(record.Load(path, kFn));
  record.Add(Module("in/m.dat"));
  record.AddFinished(kDigest);
  // Added after the finished report, yet its line comes before the report's in the file: lines are
  // grouped by kind, not by order of calls.
  record.ReplaceDumps({{farcall::TakenKind::kDump, "d/x.dmp", {5, 6, 7, -8}, ""}});
  ASSERT_EQ(record.Save(kFn), 0);
  EXPECT_EQ(testsupport::ReadFile(path),
            "module\t2049\t131\t42\t1767225900123456789\t" + kDigest + "\tin/m.dat\n"
            "dump\t5\t6\t7\t-8\t-\td/x.dmp\n"
            "report\t" + kDigest + "\nchecked\n");
  // A second object, so the checks below see only what came back from the file.
  farcall::TakenRecord again;
  ASSERT_TRUE(again.Load(path, kFn));
  EXPECT_TRUE(again.Established());
  EXPECT_TRUE(again.Finished(kDigest));
  EXPECT_NE(again.Find(farcall::TakenKind::kModuleFile, "in/m.dat"), nullptr);
  const farcall::TakenEntry* dump = again.Find(farcall::TakenKind::kDump, "d/x.dmp");
  ASSERT_NE(dump, nullptr);  // a file dated before 1970 is known again
  EXPECT_EQ(dump->identity.modifiedNs, -8);
}

// The accepted times span exactly the int64_t range, and one step past either end is refused
// rather than wrapped. "-0" and "+5" are refused although they have a numeric meaning, because a
// written integer never takes those forms.
TEST(StoreLinesTest, ATakenLineTakesEveryTimeItsWriterWritesAndNoOther) {
  const struct {
    const char* modified;
    bool taken;
    int64_t ns;
  } kCases[] = {{"0", true, 0},
                {"9223372036854775807", true, INT64_MAX},
                {"-9223372036854775808", true, INT64_MIN},
                {"9223372036854775808", false, 0},
                {"-9223372036854775809", false, 0},
                {"-0", false, 0},
                {"-", false, 0},
                {"+5", false, 0},
                {"--5", false, 0}};
  for (const auto& c : kCases) {
    farcall::TakenEntry entry;
    // The other fields are the same in each row, so the time field alone decides whether the line
    // is taken.
    const std::string line = std::string("dump\t1\t2\t3\t") + c.modified + "\t-\td.dmp";
    EXPECT_EQ(farcall::ParseTakenEntry(line, entry), c.taken) << c.modified;
    if (c.taken) {
      EXPECT_EQ(entry.identity.modifiedNs, c.ns) << c.modified;
    }
  }
}

}  // namespace
