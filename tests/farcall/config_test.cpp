#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>

#include "farcall/farcallagent/farcall_agent.h"
#include "farcall/store/farcall_xml_mgr.h"
#include "farcall/store/timer_interval.h"
#include "hostservices/xml_parser.h"
#include "tests/farcall/agent_fixture.h"
#include "tests/farcall/config_files.h"
#include "tests/support/bounded_wait.h"

namespace {

using testsupport::AgentTest;
using testsupport::FeedbackXml;
using testsupport::WriteDataFile;

// Filled by position, here in the constants and in the list that Load returns, so the order of the
// fields must match in all of these places. Swapping the two flags or the two intervals would
// still compile.
struct Settings {
  bool disabled;
  bool crashReports;
  std::string customerId;
  uint32_t feedbackInterval;
  uint32_t crashCheckInterval;
};

// The agent's values when the file cannot be read at all.
const Settings kUnread = {false, false, "release", 2592000, 86400};
// A parsed file leaves crash reports on unless it says otherwise.
const Settings kParsedDefaults = {false, true, "release", 2592000, 86400};

class ConfigTest : public AgentTest {
 protected:
  std::string XmlPath() const { return DataDir() + "CustomerExperience_Feedback.xml"; }

  // Every call builds its own agent, so no setting carries over from one case to the next. The
  // result of the initialisation is not checked; a case is judged by the values the agent ends up
  // with, which are copied out before the agent is destroyed.
  Settings Load() {
    uint32_t status = 1;
    CFarcallAgent agent(status, nullptr);
    agent.InitFarcallAgent();
    return {agent.ServiceDisabled(), agent.CrashReportsEnabled(), agent.CustomerId(),
            agent.FeedbackInterval(), agent.CrashCheckInterval()};
  }
};

// Uses EXPECT rather than ASSERT so that one bad case shows all its wrong fields at once; the text
// in `what` tells which case of a table failed.
void ExpectSettings(const Settings& got, const Settings& want, const std::string& what) {
  EXPECT_EQ(got.disabled, want.disabled) << what;
  EXPECT_EQ(got.crashReports, want.crashReports) << what;
  EXPECT_EQ(got.customerId, want.customerId) << what;
  EXPECT_EQ(got.feedbackInterval, want.feedbackInterval) << what;
  EXPECT_EQ(got.crashCheckInterval, want.crashCheckInterval) << what;
}

TEST_F(ConfigTest, ElementTextsSetTheAgentsSettings) {
  auto with = [](auto change) {
    Settings s = kParsedDefaults;
    change(s);
    return s;
  };
  struct Case {
    std::string body;
    Settings want;
  } const cases[] = {
      {"", kParsedDefaults},
      {"<ServiceDisable>true</ServiceDisable>", with([](Settings& s) { s.disabled = true; })},
      {"<ServiceDisable>TRUE</ServiceDisable>", with([](Settings& s) { s.disabled = true; })},
      {"<ServiceDisable>True</ServiceDisable>", with([](Settings& s) { s.disabled = true; })},
      {"<ServiceDisable> true</ServiceDisable>", kParsedDefaults},
      {"<ServiceDisable>1</ServiceDisable>", kParsedDefaults},
      {"<ServiceDisable>yes</ServiceDisable>", kParsedDefaults},
      {"<servicedisable>true</servicedisable>", kParsedDefaults},  // names are case-sensitive
      {"<ServiceDisable>true</ServiceDisable><ServiceDisable>no</ServiceDisable>",
       kParsedDefaults},  // the later one wins
      {"<IncludeCrashReport>false</IncludeCrashReport>",
       with([](Settings& s) { s.crashReports = false; })},
      {"<IncludeCrashReport>tRuE</IncludeCrashReport>", kParsedDefaults},
      {"<FeedbackInterval>0</FeedbackInterval>", kParsedDefaults},
      {"<FeedbackInterval>abc</FeedbackInterval>", kParsedDefaults},
      {"<FeedbackInterval></FeedbackInterval>", kParsedDefaults},
      {"<FeedbackInterval>3600</FeedbackInterval>",
       with([](Settings& s) { s.feedbackInterval = 3600; })},
      {"<FeedbackInterval>3600abc</FeedbackInterval>",
       with([](Settings& s) { s.feedbackInterval = 3600; })},
      {"<FeedbackInterval>\n  3600\n</FeedbackInterval>",
       with([](Settings& s) { s.feedbackInterval = 3600; })},
      {"<FeedbackInterval>-5</FeedbackInterval>",
       with([](Settings& s) { s.feedbackInterval = 4294967291u; })},
      {"<CheckCrashInterval>7200</CheckCrashInterval>",
       with([](Settings& s) { s.crashCheckInterval = 7200; })},
      // An empty element says "empty", not "absent"; an empty identifier is "release".
      {"<CustomerID></CustomerID>", kParsedDefaults},
      {"<CustomerID>acme</CustomerID><CustomerID/>", kParsedDefaults},
      {"<IncludeCrashReport/>", with([](Settings& s) { s.crashReports = false; })},
      {"<ServiceDisable>true</ServiceDisable><ServiceDisable/>", kParsedDefaults},
      {"<FeedbackInterval>3600</FeedbackInterval><FeedbackInterval/>",
       with([](Settings& s) { s.feedbackInterval = 3600; })},  // numbers: an empty text is none
      {"<CustomerID>ACME Z\xc3\xbcrich</CustomerID>",
       with([](Settings& s) { s.customerId = "ACME Z\xc3\xbcrich"; })},
      {"<Site><CustomerID>nested</CustomerID></Site>",  // wherever the element stands
       with([](Settings& s) { s.customerId = "nested"; })},
      // Up to the 524288 bytes of a string the report's reader takes; a longer text counts as a
      // bad one: the identifier stays.
      {"<CustomerID>" + std::string(257, 'c') + "</CustomerID>",
       with([](Settings& s) { s.customerId = std::string(257, 'c'); })},
      {"<CustomerID>" + std::string(524288, 'c') + "</CustomerID>",
       with([](Settings& s) { s.customerId = std::string(524288, 'c'); })},
      {"<CustomerID>" + std::string(524289, 'c') + "</CustomerID>", kParsedDefaults},
      {"<CustomerID>" + std::string(524287, 'c') + "\xc3\xbc</CustomerID>", kParsedDefaults},
  };
  for (const Case& c : cases) {
    WriteDataFile(XmlPath(), FeedbackXml(c.body));
    ExpectSettings(Load(), c.want, c.body);
  }
}

// The handler itself reports the empty text; turning an empty identifier into "release" happens
// later, in the agent, as the table of element texts shows. Both elements appear first with a
// value, so a handler that ignored empty elements would fail here.
TEST(FarcallXmlMgr, AnEmptyElementGivesTheEmptyTextOverAnEarlierValue) {
  const std::string xml =
      "<Feedback><CustomerID>acme</CustomerID><CustomerID/>"
      "<IncludeCrashReport>true</IncludeCrashReport><IncludeCrashReport></IncludeCrashReport>"
      "</Feedback>";
  FarcallXmlMgr handler;
  tl::XmlParser parser(&handler);
  ASSERT_EQ(parser.parseBuffer(xml.data(), xml.size()), 0u);
  EXPECT_EQ(handler.CustomerId(), "");
  EXPECT_FALSE(handler.IncludeCrashReport());
}

// The malformed text breaks off only after a complete ServiceDisable of true, yet the service must
// stay enabled: values seen before a parse error are not taken over. Crash reports being off tells
// these defaults from those of a parsed file.
TEST_F(ConfigTest, AMissingOrUnparsableFileKeepsTheAgentsDefaults) {
  struct Case {
    const char* name;
    const char* content;  // null: no file
  } const cases[] = {
      {"no file", nullptr},
      {"malformed", "<Feedback><ServiceDisable>true</ServiceDisable>"},
      {"entities", "<!DOCTYPE Feedback [<!ENTITY t \"true\">]>"
                   "<Feedback><ServiceDisable>&t;</ServiceDisable></Feedback>"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(XmlPath());
    if (c.content != nullptr) WriteDataFile(XmlPath(), c.content);
    // Drops the records of the previous case, since the count below must cover this load alone.
    log_.sink().Clear();
    ExpectSettings(Load(), kUnread, c.name);
    // A missing file must be logged just like a broken one: exactly one error record with a code,
    // naming the function that asked for the parse.
    size_t lines = 0;
    for (const tl::LogRecord& r : log_.sink().Records()) {
      if (r.hasCode && r.operation == "XmlParser::parseFile") {
        ++lines;
        EXPECT_EQ(r.importance, 'E') << c.name;
        EXPECT_EQ(r.function, "CFarcallAgent::LoadSettingsFromXmlFile") << c.name;
      }
    }
    EXPECT_EQ(lines, 1u) << c.name;
  }
}

// The administrator's file under /etc is read first; the data directory's own file wins where
// both set an element. With the administrator's file in force, a missing data-directory file is
// the usual case and logs nothing; one that does not parse counts as none, with its 'E' line.
TEST_F(ConfigTest, TheAdministratorsFileHoldsUnderTheDataDirectorysOwn) {
  const std::string adminFile = DataDir() + "../administrator.xml";
  testsupport::ScopedEnv named("TL_FEEDBACK_CONFIG", adminFile);
  WriteDataFile(adminFile, FeedbackXml("<CustomerID>fleet</CustomerID>"
                                       "<IncludeCrashReport>false</IncludeCrashReport>"
                                       "<FeedbackInterval>7200</FeedbackInterval>"));
  struct Case {
    const char* name;
    const char* dataFile;  // null: no file
    Settings want;
    size_t errorLines;
  } const cases[] = {
      {"only the administrator's", nullptr, {false, false, "fleet", 7200, 86400}, 0},
      {"both", "<Feedback><FeedbackInterval>3600</FeedbackInterval>"
               "<ServiceDisable>true</ServiceDisable></Feedback>",
       {true, false, "fleet", 3600, 86400}, 0},
      {"a data-directory file that does not parse",
       "<Feedback><ServiceDisable>true</ServiceDisable>",
       {false, false, "fleet", 7200, 86400}, 1},
  };
  const auto errors = [this] {
    size_t n = 0;
    for (const tl::LogRecord& r : log_.sink().Records()) {
      n += r.importance == 'E' && r.operation == "XmlParser::parseFile" ? 1 : 0;
    }
    return n;
  };
  for (const Case& c : cases) {
    std::filesystem::remove(XmlPath());
    if (c.dataFile != nullptr) WriteDataFile(XmlPath(), c.dataFile);
    log_.sink().Clear();
    ExpectSettings(Load(), c.want, c.name);
    EXPECT_EQ(errors(), c.errorLines) << c.name;
  }
  // A named file that is missing is a warning; the data directory's file alone then holds.
  std::filesystem::remove(adminFile);
  std::filesystem::remove(XmlPath());
  log_.sink().Clear();
  ExpectSettings(Load(), kUnread, "neither file");
  EXPECT_EQ(log_.sink().Count('W', adminFile + " (TL_FEEDBACK_CONFIG)"), 1u);
  EXPECT_EQ(errors(), 0u);
}

// The XML sets both intervals to 7200, so a 7200 in the results means that the config file left
// that value alone. An empty value, a commented line or an absent key does so, while a text that
// is no number overrides with 0. Keys match in either case, and the last line needs no line end.
TEST_F(ConfigTest, TheConfigFileOverridesTheIntervalsOfTheXmlFile) {
  WriteDataFile(XmlPath(), FeedbackXml("<FeedbackInterval>7200</FeedbackInterval>"
                                       "<CheckCrashInterval>7200</CheckCrashInterval>"));
  struct Case {
    const char* config;  // null: no file
    uint32_t feedback;
    uint32_t crashCheck;
  } const cases[] = {
      {nullptr, 7200, 7200},
      {"feedback_interval:3600\r\ncheck_crash_interval:\r\n", 3600, 7200},
      {"FEEDBACK_INTERVAL:120\ncheck_crash_interval:900", 120, 900},
      {"# feedback_interval:5\nfeedback_interval:abc\n", 0, 7200},  // no number: 0, bounded later
      {"check_crash_interval:-5\n", 7200, 4294967291u},
  };
  for (const Case& c : cases) {
    // Removed in each round so that a case without a config file cannot see the file of an earlier
    // one.
    std::filesystem::remove(DataDir() + "config");
    if (c.config != nullptr) WriteDataFile(DataDir() + "config", c.config);
    const Settings s = Load();
    EXPECT_EQ(s.feedbackInterval, c.feedback) << (c.config ? c.config : "no file");
    EXPECT_EQ(s.crashCheckInterval, c.crashCheck) << (c.config ? c.config : "no file");
  }
}

// The upper bound is the largest whole number of seconds whose milliseconds fit in 32 bits:
// 4294967 s gives 4294967000, while 4294968 s would exceed 4294967295. The bounds themselves, 600
// and 4294967, pass without a warning.
TEST(TimerInterval, BoundsIntervalsToWhatATimerCanCountWithOneWarning) {
  struct Case {
    uint32_t seconds;
    uint32_t ms;
    bool warned;
  } const cases[] = {
      {0, 600000, true},           {599, 600000, true},         {600, 600000, false},
      {86400, 86400000, false},    {4294967, 4294967000u, false}, {4294968, 4294967000u, true},
      {4294967291u, 4294967000u, true},
  };
  for (const Case& c : cases) {
    tl::ScopedLogCapture log;
    EXPECT_EQ(IntervalToTimerDelayMs(c.seconds, "Caller"), c.ms) << c.seconds;
    const auto records = log.sink().Records();
    // Must be an ASSERT: the lines below read the first record, which does not exist if the
    // warning is missing.
    ASSERT_EQ(records.size(), c.warned ? 1u : 0u) << c.seconds;
    if (c.warned) {
      EXPECT_EQ(records[0].importance, 'W');
      EXPECT_EQ(records[0].function, "Caller");
    }
  }
}

// One simulated hour: a collection interval of 0 must not re-arm the timer in a busy loop.
class ZeroIntervalTest : public AgentTest {
 protected:
  // The horizon of the virtual clock, in seconds; the test waits for the same 3600.
  ZeroIntervalTest() : AgentTest(3600) {}
  testsupport::ScopedEnv server_{"TL_FEEDBACK_URL", std::string("https://127.0.0.1:9")};
  testsupport::ScopedEnv fallback_{"TL_FEEDBACK_FALLBACK_URL", std::string("https://127.0.0.1:9")};
};

TEST_F(ZeroIntervalTest, AZeroFeedbackIntervalRunsTheCollectionEveryTenMinutes) {
  WriteDataFile(DataDir() + "config", "feedback_interval:0\n");
  uint32_t status = 1;
  CFarcallAgent agent(status, nullptr);
  testsupport::BoundedThread service([&] { agent.Start(); });
  WaitForHorizon(3600);
  agent.Stop();
  service.Join("the service thread, after its stop");
  EXPECT_EQ(agent.FeedbackInterval(), 0u);  // the stored value stays as configured
  // Collections at 600, 1200, ..., 3600 s re-armed 5 times (the 6th fires at the horizon).
  EXPECT_GE(log_.sink().Count('W', "Interval of 0 seconds is below the shortest timer interval, "
                                   "using 600"), 5u);
  EXPECT_LE(agent.LoopPasses(), 10u);
}

}  // namespace
