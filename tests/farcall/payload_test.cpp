// The payload the agent keeps for its reports: level 3's keys, the level-2 period as reports are
// written and the payload rebuilt, the OS details, and the initialisation around them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <string>
#include <vector>

#include "farcall/farcallagent/farcall_agent.h"
#include "hostservices/os_version.h"
#include "platform/text_conversion.h"
#include "tests/farcall/agent_fixture.h"
#include "tests/farcall/agent_test_peer.h"
#include "tests/farcall/config_files.h"
#include "tests/farcall/report_files.h"

namespace {

using testsupport::kAgentStartMs;
using testsupport::PayloadPeriod;

// The clock is set in milliseconds, while the periods in payload and reports are in seconds.
constexpr uint32_t kStart = kAgentStartMs / 1000;

using testsupport::Exists;

// Keeps the dictionary's own order, so comparing with a sorted list checks the order of the keys
// as well as their presence.
std::vector<std::string> KeysOf(const CBencodeDictionary& d) {
  std::vector<std::string> keys;
  for (size_t i = 0; i < d.Count(); ++i) keys.push_back(d.KeyAt(i));
  return keys;
}

// Walks the nesting that the tests rely on: entry 3 of the four-entry payload is the level-2 list,
// and entry 2 of its three is the level-3 dictionary. Any other shape gives null. The result
// points into the agent's tree, so fetch it again after InitFarcallPayload, which replaces that
// tree.
CBencodeDictionary* Level3(CFarcallAgent& agent) {
  CBencodeList& payload = agent.Payload();
  if (payload.Count() != 4) return nullptr;
  auto* level2 = dynamic_cast<CBencodeList*>(payload[3]);
  return level2 != nullptr && level2->Count() == 3 ? dynamic_cast<CBencodeDictionary*>((*level2)[2])
                                                  : nullptr;
}

class PayloadTest : public testsupport::AgentTest {
 protected:
  PayloadTest() : AgentTest(400 * 86400) {}
  std::string StatusFile() const { return DataDir() + "moduledata/cefdisable"; }
  // Counts from the agent's start, not from the previous call: AdvanceTo(250) after AdvanceTo(100)
  // moves the clock on by 150 s. The ull suffix makes the product 64 bits wide; in 32 bits it
  // would wrap from 4,294,968 s, about 50 days.
  void AdvanceTo(uint32_t seconds) { testsupport::AdvanceClockTo(kAgentStartMs + seconds * 1000ull); }
};

TEST_F(PayloadTest, LevelThreeCarriesTheOptionalIdentifiersOnlyWhenTheyAreSet) {
  const std::vector<std::string> kAlways = {"FarcallFormatVersion", "MachineId", "OSDetails",
                                            "QualityImprovementData", "TLVersion"};
  struct Case {
    const char* udid;
    const char* customer;
    const char* dnsHash;
    std::vector<std::string> extra;  // besides kAlways, in key order
  } const cases[] = {
      {"", "", "", {}},
      {"u1", "", "", {"UDID"}},
      {"", "release", "", {"CustomerId"}},
      {"", "", "h1", {"DNSHash"}},
      {"u1", "acme", "h1", {"CustomerId", "DNSHash", "UDID"}},
  };
  uint32_t status = 1;
  CFarcallAgent agent(status, nullptr);
  ASSERT_TRUE(agent.InitFarcallAgent());
  // One agent runs through all the cases, so an identifier left over from the previous rebuild
  // would show up as an extra key: UDID, set in the second case, must be gone in the third.
  for (const Case& c : cases) {
    CFarcallAgentTestPeer::SetIdentity(agent, c.udid, c.customer, c.dnsHash);
    ASSERT_TRUE(agent.InitFarcallPayload());
    std::vector<std::string> want = kAlways;
    want.insert(want.end(), c.extra.begin(), c.extra.end());
    // The extras can belong anywhere among the fixed keys. In the last case CustomerId and DNSHash
    // sort before FarcallFormatVersion, and UDID after TLVersion.
    std::sort(want.begin(), want.end());
    ASSERT_NE(Level3(agent), nullptr);
    EXPECT_EQ(KeysOf(*Level3(agent)), want) << c.udid << "/" << c.customer << "/" << c.dnsHash;
  }
  // Level 1 names the machine twice; the scalars are those of the build.
  CBencodeList& payload = agent.Payload();
  std::string text;
  int64_t number = 0;
  EXPECT_TRUE(payload[0]->Get(number) && number == 7);
  EXPECT_TRUE(payload[1]->Get(text) && text == agent.MachineId());
  EXPECT_TRUE(payload[2]->Get(number) && number == 3);
  EXPECT_TRUE(Level3(agent)->Get("MachineId", text) && text == agent.MachineId());
  EXPECT_TRUE(Level3(agent)->Get("TLVersion", text) && text == "4.10.04065");
  EXPECT_TRUE(Level3(agent)->Get("FarcallFormatVersion", text) && text == "1.0");
}

TEST_F(PayloadTest, EachReportCoversThePeriodSinceTheLastAlsoAcrossARebuild) {
  const uint32_t kLastPost = kStart - 5000;
  // The last post gives the initial period its start, so right after initialisation it runs from
  // kStart - 5000 to kStart.
  testsupport::WriteDataFile(DataDir() + "history",
                             "last_post:" + std::to_string(kLastPost) + "\r\n");
  uint32_t status = 1;
  CFarcallAgent agent(status, nullptr);
  ASSERT_TRUE(agent.InitFarcallAgent());
  EXPECT_EQ(PayloadPeriod(agent), (std::pair<int64_t, int64_t>(kLastPost, kStart)));

  const std::wstring prefix = agent.OutboundDirectory() + L"feedback_data";
  const std::string outbound = DataDir() + "outbound/";
  // Each report starts where the period before it ended and ends at the clock's present time. The
  // first therefore begins at kStart, the end of the initial period, and ends at kStart + 100.
  AdvanceTo(100);
  ASSERT_TRUE(agent.CreateBencodeFile(prefix));
  AdvanceTo(250);
  ASSERT_TRUE(agent.CreateBencodeFile(prefix));
  AdvanceTo(400);
  // A rebuild leaves nothing of the old tree (the quality data points into the new one) but the
  // period: the next report still covers the time since the last.
  CBencodeDictionary* moduleData = nullptr;
  // Makes sure the old quality data holds an entry; otherwise the count of 0 after the rebuild
  // would prove nothing. The pointer belongs to the old tree and must not be used once the payload
  // is rebuilt.
  ASSERT_TRUE(agent.QualityData()->Get("ModuleData", moduleData, true));
  ASSERT_TRUE(agent.InitFarcallPayload());
  EXPECT_EQ(agent.QualityData()->Count(), 0u);
  EXPECT_EQ(agent.Payload().Count(), 4u);
  AdvanceTo(420);
  ASSERT_TRUE(agent.CreateBencodeFile(prefix));

  // The rebuild at 400 s appears in no period: the third report runs from 250 to 420. Had the
  // rebuild started a new period, it would begin at 400.
  const std::pair<int64_t, int64_t> want[] = {
      {kStart, kStart + 100}, {kStart + 100, kStart + 250}, {kStart + 250, kStart + 420}};
  // The history above holds no sequence number, so the files are numbered from 1.
  for (int i = 0; i < 3; ++i) {
    const testsupport::Report r =
        testsupport::ReadReport(outbound + "feedback_data" + std::to_string(i + 1) + ".cef");
    EXPECT_EQ(std::make_pair(r.start, r.end), want[i]) << i + 1;
  }
}

TEST_F(PayloadTest, OsDetailsDescribeThisSystemAndLeaveTheProcessLocaleAlone) {
  // With a null locale, setlocale only queries. The string it returns may be overwritten by a
  // later call, hence the copy.
  const std::string before = std::setlocale(LC_ALL, nullptr);
  uint32_t status = 1;
  CFarcallAgent agent(status, nullptr);
  ASSERT_TRUE(agent.InitFarcallAgent());
  EXPECT_EQ(std::setlocale(LC_ALL, nullptr), before);

  CBencodeDictionary* details = nullptr;
  ASSERT_TRUE(Level3(agent)->Get("OSDetails", details, false));
  EXPECT_EQ(KeysOf(*details),
            (std::vector<std::string>{"OSBuildVersion", "OSLocale", "OSMajorVersion",
                                      "OSMinorVersion", "OSName", "OSType", "OSVersionDetails"}));
  // The expected values come from the running system, because fixed ones would hold on one machine
  // only.
  const tl::MYOSVERSION v = tl::GetOsVersion();
  std::string text;
  int64_t number = -1;
  EXPECT_TRUE(details->Get("OSName", text) && text == "Linux");
  EXPECT_TRUE(details->Get("OSType", text) && text == platform::WideToUtf8(v.osType));
  EXPECT_TRUE(details->Get("OSVersionDetails", text) && text == platform::WideToUtf8(v.versionText));
  EXPECT_TRUE(details->Get("OSMajorVersion", number) && number == v.majorVersion);
  EXPECT_TRUE(details->Get("OSBuildVersion", number) && number == v.buildNumber);
}

TEST_F(PayloadTest, ALocaleNotInstalledIsReportedAsAskedWithOneWarning) {
  // Has to be set before the agent initialises, since that is when the payload, with its OS
  // details, is first built.
  testsupport::ScopedEnv lang("LC_ALL", std::string("xx_YY.NOSUCH"));
  const std::string before = std::setlocale(LC_ALL, nullptr);
  uint32_t status = 1;
  CFarcallAgent agent(status, nullptr);
  ASSERT_TRUE(agent.InitFarcallAgent());
  ASSERT_TRUE(agent.InitFarcallPayload());  // a rebuild asks again, and does not warn again
  EXPECT_EQ(std::setlocale(LC_ALL, nullptr), before);
  EXPECT_EQ(log_.sink().Count('W', "The locale \"xx_YY.NOSUCH\" that LC_ALL names is not "
                                   "installed; it is reported as asked"),
            1u);
  EXPECT_FALSE(log_.sink().Contains('E', "Failed to insert OS details to level 3 dictionary"));
  ASSERT_NE(Level3(agent), nullptr);
  // The full list shows that the unknown locale costs level 3 none of its other keys. CustomerId
  // and UDID come from the agent's own start, as this test sets no identity.
  EXPECT_EQ(KeysOf(*Level3(agent)),
            (std::vector<std::string>{"CustomerId", "FarcallFormatVersion", "MachineId",
                                      "OSDetails", "QualityImprovementData", "TLVersion", "UDID"}));
  CBencodeDictionary* details = nullptr;
  std::string locale;
  ASSERT_TRUE(Level3(agent)->Get("OSDetails", details, false));
  EXPECT_TRUE(details->Get("OSLocale", locale));
  EXPECT_EQ(locale, "xx_YY.NOSUCH");
}

TEST_F(PayloadTest, AFreshMachineGetsItsLayoutAndADisabledServiceItsStatusFile) {
  uint32_t status = 1;
  {
    // Three agents start in turn on the same data directory, each finding what the one before
    // left: a fresh machine, then a disabled service, then an enabled one. The inner scopes
    // destroy each agent before the next is made.
    CFarcallAgent agent(status, nullptr);
    ASSERT_TRUE(agent.InitFarcallAgent());
    // The empty name stands for the data directory itself.
    for (const char* sub : {"", "outbound", "moduledata"}) {
      EXPECT_TRUE(platform::IsDirectory(DataDir() + sub)) << sub;
    }
    EXPECT_TRUE(log_.sink().Contains('W', "Can't open file " + DataDir() + "history"));
    EXPECT_FALSE(Exists(StatusFile()));
    EXPECT_EQ(agent.Payload().Count(), 4u);
  }
  const std::string xml = DataDir() + "CustomerExperience_Feedback.xml";
  testsupport::WriteDataFile(xml, testsupport::FeedbackXml("<ServiceDisable>TRUE</ServiceDisable>"));
  {
    // Being disabled is not a failed start: InitFarcallAgent still returns true, but it leaves the
    // status file behind.
    CFarcallAgent agent(status, nullptr);
    ASSERT_TRUE(agent.InitFarcallAgent());
    EXPECT_TRUE(Exists(StatusFile()));
    EXPECT_EQ(agent.Payload().Count(), 0u);  // no history, no payload
    EXPECT_TRUE(agent.HistoryMap().empty());
  }
  testsupport::WriteDataFile(xml, testsupport::FeedbackXml("<ServiceDisable>false</ServiceDisable>"));
  CFarcallAgent agent(status, nullptr);
  ASSERT_TRUE(agent.InitFarcallAgent());
  // The file was left by the disabled start above, so this start has to have removed it.
  EXPECT_FALSE(Exists(StatusFile()));
  EXPECT_FALSE(log_.sink().Contains('E', "Failed to remove farcall status file"));
}

TEST_F(PayloadTest, AStatusFileThatIsNoRegularFileIsRefusedNotFollowed) {
  const std::string target = root_.File("victim");
  testsupport::WriteFile(target, "keep me");
  ASSERT_TRUE(platform::MakeDirectories(DataDir() + "moduledata"));
  // The link sits where the status file belongs. Creating the file through it would write to the
  // target, whose content is checked at the end.
  ASSERT_EQ(symlink(target.c_str(), StatusFile().c_str()), 0);
  testsupport::WriteDataFile(DataDir() + "CustomerExperience_Feedback.xml",
                             testsupport::FeedbackXml("<ServiceDisable>true</ServiceDisable>"));
  uint32_t status = 1;
  CFarcallAgent agent(status, nullptr);
  // A status file that cannot be created fails the whole start, unlike a missing history, which
  // only brings a warning.
  EXPECT_FALSE(agent.InitFarcallAgent());
  EXPECT_TRUE(log_.sink().Contains('E', "Failed to create farcall status file"));
  EXPECT_EQ(testsupport::ReadFile(target), "keep me");
}

TEST_F(PayloadTest, TheStartUpEventNamesTheServiceAndAMachineWithoutIdUsesTheDefault) {
  // Names a file that the test never creates, so the lookup of the machine id fails and the
  // default is used.
  testsupport::ScopedEnv machineId("TL_MACHINE_ID_FILE", root_.File("no-machine-id"));
  testsupport::WriteDataFile(DataDir() + "CustomerExperience_Feedback.xml",
                             testsupport::FeedbackXml("<CustomerID>acme</CustomerID>"
                                                      "<IncludeCrashReport>true</IncludeCrashReport>"
                                                      "<FeedbackInterval>3600</FeedbackInterval>"));
  // The number in the history is the next one to use, not the last one used: the event below says
  // 42, not 43.
  testsupport::WriteDataFile(DataDir() + "history", "last_sequence_number:42\r\n");
  uint32_t status = 1;
  CFarcallAgent agent(status, nullptr);
  ASSERT_TRUE(agent.InitFarcallAgent());
  // SHA-1 of "DefaultMachineID": every machine without an id reports this one.
  const std::string kDefault = "a29d7ba62ff9e1dafe055e7c35f002cfac5f9afb";
  EXPECT_EQ(agent.MachineId(), kDefault);
  EXPECT_TRUE(log_.sink().Contains('W', "Unable to retrieve machineID, using default: " + kDefault));
  EXPECT_EQ(agent.Udid(), "Unknown");
  EXPECT_TRUE(log_.sink().Contains('W', "Unable to retrieve UDID"));

  std::vector<tl::LogRecord> events;
  // Picks the event by its id rather than its text, so that the whole message can be compared
  // below and a second such event would be noticed.
  for (const tl::LogRecord& r : log_.sink().Records()) {
    if (r.messageId == 6300) events.push_back(r);
  }
  ASSERT_EQ(events.size(), 1u);
  // The customer id, the crash report setting, the feedback interval and the sequence number are
  // the values written above. The elements passed to FeedbackXml name no crash check interval, yet
  // the event reports 86400 s.
  EXPECT_EQ(events[0].message,
            "Customer Experience Feedback Enabled: machine id " + kDefault +
                ", customer id acme, server " + std::string(kClosedServer) +
                ", crash reports Yes, crash check every 86400 s, feedback every 3600 s, next "
                "sequence number 42");
}

}  // namespace
