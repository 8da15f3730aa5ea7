/*
 * Checks how the agent carries its sequence number and report times from one run to the next in a
 * text file of key:value lines. The tests prepare the data directory, build an agent on it and
 * compare its map, its numbers, its log lines and the file. An agent's destructor may write the
 * file as well, so where the final file matters the agent lives in an inner block and the file is
 * read after that block closes. Exact times and intervals can be compared because the clock is
 * expected to show the fixture's start second throughout.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "farcall/farcallagent/farcall_agent.h"
#include "hostservices/clock.h"
#include "platform/text_conversion.h"
#include "tests/farcall/agent_fixture.h"
#include "tests/farcall/config_files.h"

namespace {

using testsupport::AgentTest;
using testsupport::ReadFile;
using testsupport::WriteDataFile;
using Map = std::map<std::string, std::string>;

// The fixture's start time in whole seconds, the unit in which the history stores times.
constexpr uint32_t kNow = static_cast<uint32_t>(testsupport::kAgentStartMs / 1000);

class HistoryTest : public AgentTest {
 protected:
  std::string HistoryPath() const { return DataDir() + "history"; }
  // Puts kNow in decimal wherever an expected text says NOW. The digits put in cannot form NOW
  // again, so searching from the start each time still ends.
  std::string WithNow(const std::string& text) const {
    std::string s = text;
    const std::string now = std::to_string(kNow);
    for (size_t at; (at = s.find("NOW")) != std::string::npos;) s.replace(at, 3, now);
    return s;
  }
};

TEST_F(HistoryTest, SaveWritesSixCrLfLinesThatLoadBackToTheSameMap) {
  Map saved;
  {
    uint32_t status = 1;
    CFarcallAgent agent(status, nullptr);
    agent.InitFarcallAgent();
    agent.UpdateHistoryTime("last_post");
    agent.UpdateHistoryTime("last_feedback");
    ASSERT_TRUE(agent.SaveHistoryFile());
    saved = agent.HistoryMap();
  }  // the destructor saves again: the same content
  // All six keys are written in a fixed order, and the two reports that were never made keep their
  // lines with an empty value. Reading after the block also covers the destructor's save, which
  // must replace the content and not add to it.
  EXPECT_EQ(ReadFile(HistoryPath()), WithNow("last_version_number:4.10.04065\r\n"
                                             "last_sequence_number:1\r\n"
                                             "last_post:NOW\r\n"
                                             "last_feedback:NOW\r\n"
                                             "last_crash_report:\r\n"
                                             "last_threat_report:\r\n"));
  uint32_t status = 1;
  CFarcallAgent again(status, nullptr);
  again.InitFarcallAgent();
  Map loaded = again.HistoryMap();
  EXPECT_EQ(loaded["last_version_number"], "4.10.04065");
  loaded.erase("last_version_number");
  saved.erase("last_version_number");  // created empty by the version check, never written
  EXPECT_EQ(loaded, saved);
  // The stored last_post comes back as the start of the new collection period, so the next report
  // continues from the last post.
  EXPECT_EQ(again.CollectionPeriodStart(), kNow);
}

// Loading merges into the map it is given: keys are lowercased, the first colon splits the line,
// and a later line replaces an earlier one or an entry that was already there. Lines that begin
// with # or have no colon add nothing, and spaces in a value are kept.
TEST_F(HistoryTest, LoadFileToMapReadsKeyValueLines) {
  struct Case {
    // The case with NUL bytes passes its length, 11, because a plain literal would end at the
    // first NUL. A CR or NUL ends the useful part of its line: "b:x\ry" gives "x", and "z\0:1" is
    // dropped because no colon stands before the NUL.
    std::string content;
    Map want;
  } const cases[] = {
      {"Last_Post:5\n", {{"kept", "1"}, {"last_post", "5"}}},
      {"# last_post:5\nno colon here\n\n", {{"kept", "1"}}},
      {"last_post:12:34\r\n", {{"kept", "1"}, {"last_post", "12:34"}}},
      {"a:1\na:2\n", {{"kept", "1"}, {"a", "2"}}},
      {"a: 1 \r\nb:x\ry\nc:last", {{"kept", "1"}, {"a", " 1 "}, {"b", "x"}, {"c", "last"}}},
      {"kept:2\n:empty key\nk:\n", {{"kept", "2"}, {"", "empty key"}, {"k", ""}}},
      {std::string("z\0:1\nv:a\0b\n", 11), {{"kept", "1"}, {"v", "a"}}},
  };
  uint32_t status = 1;
  CFarcallAgent agent(status, nullptr);
  for (const Case& c : cases) {
    WriteDataFile(HistoryPath(), c.content);
    Map map = {{"kept", "1"}};
    EXPECT_TRUE(agent.LoadFileToMap(platform::Utf8ToWide(HistoryPath()), map));
    EXPECT_EQ(map, c.want) << c.content;
  }
  Map map = {{"kept", "1"}};
  const std::string missing = DataDir() + "missing";
  // A missing file answers false and leaves the map untouched, with a warning only. A file that
  // exists but cannot be read is treated more strictly and fails the start, as a later test shows.
  EXPECT_FALSE(agent.LoadFileToMap(platform::Utf8ToWide(missing), map));
  EXPECT_EQ(map, (Map{{"kept", "1"}}));
  EXPECT_TRUE(log_.sink().Contains('W', "Can't open file " + missing));
}

// A sequence number may go up to 100 and may have a space in front, but 101, "7x", an empty value
// and -1 all fall back to 1. A time must fit 32 bits, so 4294967296 is refused. A missing line
// gives the default silently, whereas a line with an empty value is reported.
TEST_F(HistoryTest, StartUpChecksTakeValidValuesAndReportIllegalOnes) {
  const std::string kBadSequence = "Illegal sequence number, using default value (1)";
  const std::string kBadPost = "Illegal last reported time, using default value (0)";
  struct Case {
    std::string history;
    uint32_t sequence;
    // 0 stands for no usable time; the period is then expected to begin at kNow.
    uint32_t periodStart;
    const std::string* error;  // the one 'E' line, or null
  } const cases[] = {
      {"last_sequence_number:42\n", 42, 0, nullptr},
      {"last_sequence_number:100\n", 100, 0, nullptr},
      {"last_sequence_number: 7\n", 7, 0, nullptr},
      {"last_sequence_number:101\n", 1, 0, &kBadSequence},
      {"last_sequence_number:7x\n", 1, 0, &kBadSequence},
      {"last_sequence_number:\n", 1, 0, &kBadSequence},
      {"last_sequence_number:-1\n", 1, 0, &kBadSequence},
      {"last_post:1767000000\n", 1, 1767000000, nullptr},
      {"last_post:12:34\n", 1, 0, &kBadPost},
      {"last_post:\n", 1, 0, &kBadPost},
      {"last_post:-1\n", 1, 0, &kBadPost},  // not wrapped to 4294967295
      {"last_post:4294967296\n", 1, 0, &kBadPost},
      {"other:1\n", 1, 0, nullptr},
  };
  for (const Case& c : cases) {
    WriteDataFile(HistoryPath(), c.history);
    // Without this, the lines logged for the previous case would be counted again.
    log_.sink().Clear();
    {
      uint32_t status = 1;
      CFarcallAgent agent(status, nullptr);
      agent.InitFarcallAgent();
      EXPECT_EQ(agent.SequenceNumber(), c.sequence) << c.history;
      // A valid "last_post" begins the first report's period; without one it begins now.
      EXPECT_EQ(testsupport::PayloadPeriod(agent).first, c.periodStart != 0 ? c.periodStart : kNow)
          << c.history;
    }
    // Counts every error that begins with "Illegal ", so a case that complains about both values,
    // or twice about one, fails even though the wanted line is present.
    size_t errors = 0;
    for (const tl::LogRecord& r : log_.sink().Records()) {
      errors += r.importance == 'E' && r.message.rfind("Illegal ", 0) == 0;
    }
    EXPECT_EQ(errors, c.error ? 1u : 0u) << c.history;
    if (c.error) {
      EXPECT_TRUE(log_.sink().Contains('E', *c.error)) << c.history;
    }
  }
}

// After a version change the map and the agent's numbers differ: the stored times are dropped from
// the map, yet 42 and 1767000000 from the same file still serve this run as sequence number and
// period start.
TEST_F(HistoryTest, AHistoryOfAnotherVersionIsDroppedButItsNumbersStayInForce) {
  WriteDataFile(HistoryPath(), "last_version_number:4.09.01000\r\nlast_sequence_number:42\r\n"
                               "last_post:1767000000\r\nlast_feedback:1767000000\r\n"
                               "last_crash_report:1767000000\r\n");
  {
    uint32_t status = 1;
    CFarcallAgent agent(status, nullptr);
    agent.InitFarcallAgent();
    EXPECT_TRUE(
        log_.sink().Contains('W', "Tessalink version changed, current version is 4.10.04065."));
    EXPECT_EQ(agent.HistoryMap().count("last_feedback"), 0u);
    EXPECT_EQ(agent.SequenceNumber(), 42u);
    EXPECT_EQ(testsupport::PayloadPeriod(agent).first, 1767000000);
    // The feedback timer starts as if there had been no report yet.
    EXPECT_EQ(agent.GetRemainingInterval("last_feedback", 2592000), 600);
  }
  // What the next run will find: the sequence number is carried over under the new version, but
  // last_post is now blank, so the old period start lasted for that one run only.
  EXPECT_EQ(ReadFile(HistoryPath()),
            "last_version_number:4.10.04065\r\nlast_sequence_number:42\r\nlast_post:\r\n"
            "last_feedback:\r\nlast_crash_report:\r\nlast_threat_report:\r\n");

  // The same version keeps everything.
  log_.sink().Clear();
  WriteDataFile(HistoryPath(), "last_version_number:4.10.04065\r\nlast_feedback:1767000000\r\n");
  uint32_t status = 1;
  CFarcallAgent agent(status, nullptr);
  agent.InitFarcallAgent();
  EXPECT_EQ(agent.HistoryMap().at("last_feedback"), "1767000000");
  EXPECT_EQ(log_.sink().Count('W', "Tessalink version changed, current version is 4.10.04065."),
            0u);
}

// The result is the interval less the time elapsed, held between 600 and the whole interval. With
// an interval of 900, a report 100 seconds ago leaves 800; one 400 seconds ago would leave 500 and
// is raised to 600; a time 50 seconds ahead gives 900, not 950. Without a stored time the answer
// is 600.
TEST_F(HistoryTest, RemainingIntervalCountsFromTheStoredTime) {
  struct Case {
    std::string stored;  // null-like: "" means no line at all
    uint32_t interval;
    int32_t want;
  } const cases[] = {
      {"", 900, 600},
      {std::to_string(kNow - 100), 900, 800},
      {std::to_string(kNow - 400), 900, 600},
      {std::to_string(kNow - 5000), 900, 600},
      {std::to_string(kNow + 50), 900, 900},  // in the future: a whole interval
      {"12:34", 900, 600},                     // read as 12, long ago
      {"abc", 900, 600},                       // no number: no stored time
      {std::to_string(kNow - 100), 2592000, 2591900},
  };
  for (const Case& c : cases) {
    WriteDataFile(HistoryPath(), c.stored.empty() ? "" : "last_crash_report:" + c.stored + "\n");
    uint32_t status = 1;
    CFarcallAgent agent(status, nullptr);
    agent.InitFarcallAgent();
    EXPECT_EQ(agent.GetRemainingInterval("last_crash_report", c.interval), c.want) << c.stored;
  }
}

TEST_F(HistoryTest, ADisabledRunLoadsNoHistoryAndLeavesDefaultsBehind) {
  WriteDataFile(DataDir() + "CustomerExperience_Feedback.xml",
                testsupport::FeedbackXml("<ServiceDisable>true</ServiceDisable>"));
  WriteDataFile(HistoryPath(), "last_sequence_number:42\r\nlast_post:1767000000\r\n");
  {
    uint32_t status = 1;
    CFarcallAgent agent(status, nullptr);
    agent.InitFarcallAgent();
    EXPECT_TRUE(agent.HistoryMap().empty());
    EXPECT_EQ(agent.SequenceNumber(), 1u);
  }
  // Unlike a start that fails, a disabled run does save when its agent is destroyed, so the
  // defaults replace the 42 and the last_post that were in the file.
  EXPECT_EQ(ReadFile(HistoryPath()),
            "last_version_number:4.10.04065\r\nlast_sequence_number:1\r\nlast_post:\r\n"
            "last_feedback:\r\nlast_crash_report:\r\nlast_threat_report:\r\n");
}

TEST_F(HistoryTest, AStartThatFailsLeavesTheHistoryAsItWas) {
  const std::string kHistory =
      "last_version_number:4.10.04065\r\nlast_sequence_number:42\r\nlast_post:1767000000\r\n"
      "last_feedback:1767000000\r\nlast_crash_report:1767000000\r\nlast_threat_report:\r\n";
  const std::string kDisabling = testsupport::FeedbackXml("<ServiceDisable>true</ServiceDisable>");
  struct Case {
    const char* name;
    const char* file;       // under the data directory: a file where a directory must be, or
    const char* directory;  // a directory where a file must be
    bool disabled;
  } const cases[] = {
      {"outbound is a file", "outbound", nullptr, false},
      {"the status file cannot be removed", nullptr, "moduledata/cefdisable/kept", false},
      {"the status file cannot be made", nullptr, "moduledata/cefdisable", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Also clears away the previous case's obstacle, which would otherwise make this start fail
    // for the wrong reason.
    std::filesystem::remove_all(DataDir());
    WriteDataFile(HistoryPath(), kHistory);
    if (c.file != nullptr) WriteDataFile(DataDir() + c.file, "x");
    // "cefdisable/kept" turns cefdisable into a directory with something in it, which cannot be
    // removed like a file. In the disabled case the bare directory is enough, since it occupies
    // the name the status file needs.
    if (c.directory != nullptr) std::filesystem::create_directories(DataDir() + c.directory);
    if (c.disabled) WriteDataFile(DataDir() + "CustomerExperience_Feedback.xml", kDisabling);
    {
      uint32_t status = 1;
      CFarcallAgent agent(status, nullptr);
      EXPECT_FALSE(agent.Start());
    }
    // Read once the agent is gone: if its destructor saved after a failed start, the defaults
    // could overwrite the 42 and the stored times.
    EXPECT_EQ(ReadFile(HistoryPath()), kHistory);
  }
}

TEST_F(HistoryTest, AHistoryThatExistsButCannotBeReadFailsTheStartAndIsKept) {
  std::filesystem::create_directories(DataDir());
  // Reading the process's own memory at offset 0 fails with EIO, as a failing disk would.
  std::filesystem::create_symlink("/proc/self/mem", HistoryPath());
  {
    uint32_t status = 1;
    CFarcallAgent agent(status, nullptr);
    EXPECT_FALSE(agent.InitFarcallAgent());
  }
  EXPECT_TRUE(log_.sink().Contains(
      'E', "The history file " + HistoryPath() + " cannot be read (Input/output error); it is "
           "kept as it is"));
  // A save that moved a new file onto this name would have left a regular file in place of the
  // link, so the surviving link shows that the destructor wrote nothing either.
  EXPECT_TRUE(std::filesystem::is_symlink(HistoryPath()));
  EXPECT_EQ(std::filesystem::read_symlink(HistoryPath()), "/proc/self/mem");
}

TEST_F(HistoryTest, ASaveThatCannotWriteLeavesTheOldFileAndKeepsTheState) {
  uint32_t status = 1;
  CFarcallAgent agent(status, nullptr);
  agent.InitFarcallAgent();
  agent.UpdateHistoryTime("last_post");
  // A directory in the file's place: the new content cannot take the name.
  std::filesystem::create_directories(HistoryPath() + "/keep");
  EXPECT_FALSE(agent.SaveHistoryFile());
  EXPECT_TRUE(log_.sink().Contains('W', "Can't open hostory file for write"));
  EXPECT_TRUE(std::filesystem::is_directory(HistoryPath() + "/keep"));
  // The failed save must not cost the time held in memory, because the save at the end of this
  // test writes it from there.
  EXPECT_EQ(agent.HistoryMap().at("last_post"), std::to_string(kNow));
  // Nothing half-written is left beside it.
  for (const auto& entry : std::filesystem::directory_iterator(DataDir())) {
    // rfind with position 0 matches only at the start of the name, so this looks for leftovers
    // called ".history..." and ignores the directory "history" itself.
    EXPECT_EQ(entry.path().filename().string().rfind(".history", 0), std::string::npos)
        << entry.path();
  }
  std::filesystem::remove_all(HistoryPath());
  EXPECT_TRUE(agent.SaveHistoryFile());  // written again at the next save
  EXPECT_NE(ReadFile(HistoryPath()).find("last_post:" + std::to_string(kNow) + "\r\n"),
            std::string::npos);
}

}  // namespace
