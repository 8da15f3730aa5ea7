// The collection cycle on the virtual clock: passes and retries, report files and their numbers,
// what a failed write keeps, and the whole road from module files to a receiving server.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "farcall/bencode_settings.h"
#include "farcall/farcallagent/farcall_agent.h"
#include "hostservices/clock.h"
#include "tests/farcall/agent_fixture.h"
#include "tests/farcall/agent_test_peer.h"
#include "tests/farcall/report_files.h"
#include "tests/support/bounded_wait.h"
#include "tests/support/https_test_server.h"
#include "tests/support/other_process_lock.h"
#include "tests/support/test_certs.h"

namespace {

using testsupport::kAgentStartMs;
using testsupport::ParseBencode;
using testsupport::ReadFile;
using testsupport::ReadReport;
using testsupport::WriteFile;

constexpr uint32_t kStart = kAgentStartMs / 1000;

using testsupport::Exists;

class CollectionTest : public testsupport::AgentTest {
 protected:
  CollectionTest() : AgentTest(400 * 86400) {}
  void SetUp() override {
    ASSERT_EQ(status_, 0u);
    ASSERT_TRUE(CFarcallAgentTestPeer::PrepareForCollection(agent_));
  }
  std::string Outbound() const { return DataDir() + "outbound/"; }
  std::string Provide(const std::string& tag, const std::string& content) {
    const std::string path = root_.File(tag + ".ben");
    WriteFile(path, content);
    CFarcallAgentTestPeer::Announce(agent_, tag, path);
    return path;
  }
  // One expiry of the collection timer, as the loop would deliver it, at `seconds` after start.
  void Collect(uint32_t seconds) {
    testsupport::AdvanceClockTo(kAgentStartMs + seconds * 1000ull);
    agent_.OnTimerExpired(nullptr, CFarcallAgent::kCollectionTimerId);
  }
  // Times of the log records with this message.
  std::vector<uint32_t> TimesOf(char importance, const std::string& message) {
    std::vector<uint32_t> times;
    for (const tl::LogRecord& r : log_.sink().Records()) {
      if (r.importance == importance && r.message == message) times.push_back(r.time);
    }
    return times;
  }

  uint32_t status_ = 1;
  CFarcallAgent agent_{status_, nullptr};
};

TEST_F(CollectionTest, TheFirstCycleWritesReportOneWithTheModulesAndTheHistoryNumbersTwo) {
  const std::string tunnel = Provide("TunnelFarcallFile", "d3:Upsi4ee");
  const std::string posture = Provide("PostureCheck", "d1:pi1ee");
  const std::string elevated = Provide("ElevatedPostureCheck", "d1:ei2ee");
  Collect(600);

  const testsupport::Report report = ReadReport(Outbound() + "feedback_data1.cef");
  ASSERT_NE(report.level3, nullptr);
  EXPECT_EQ(*report.Quality("ModuleData"),
            *ParseBencode<CBencodeDictionary>(
                "d10:TlAsModuled20:ElevatedPostureCheckd1:ei2ee12:PostureCheckd1:pi1eee"
                "12:TunnelModuled3:Upsi4eee"));
  EXPECT_EQ(report.start, kStart);  // no history: the period began at the build
  EXPECT_EQ(report.end, kStart + 600);
  for (const std::string& file : {tunnel, posture, elevated}) EXPECT_FALSE(Exists(file)) << file;
  EXPECT_NE(ReadFile(DataDir() + "history").find("\r\nlast_sequence_number:2\r\n"),
            std::string::npos);
  EXPECT_EQ(agent_.HistoryMap().at("last_feedback"), std::to_string(kStart + 600));
  EXPECT_TRUE(agent_.ModuleMap().empty());
  // The quality data is empty again for the next report.
  EXPECT_EQ(agent_.QualityData()->Count(), 0u);
}

TEST_F(CollectionTest, ModulesHeldAtEveryPassAreLeftOutAfterFourRetriesTwentySecondsApart) {
  Provide("FlowMonFarcallFile", "d1:fi1ee");
  const std::string held = Provide("RoamGuardFarcallFile", "d1:ri1ee");
  testsupport::OtherProcessLock lock(held);
  ASSERT_TRUE(lock.Held());
  Collect(600);
  CFarcallAgentTestPeer::RunTimersUntil(kAgentStartMs + 700 * 1000ull);

  const std::vector<uint32_t> passes =
      TimesOf('E', "Failed to internalize RoamGuardModule Module data");
  EXPECT_EQ(passes, (std::vector<uint32_t>{kStart + 600, kStart + 620, kStart + 640, kStart + 660,
                                           kStart + 680}));
  EXPECT_EQ(TimesOf('E', "Failed to collect farcall data from all the components"),
            std::vector<uint32_t>{kStart + 680});
  const testsupport::Report report = ReadReport(Outbound() + "feedback_data1.cef");
  ASSERT_NE(report.level3, nullptr);
  EXPECT_EQ(*report.Quality("ModuleData"),
            *ParseBencode<CBencodeDictionary>("d13:FlowMonModuled1:fi1eee"));
  EXPECT_EQ(report.end, kStart + 680);
  EXPECT_TRUE(Exists(held));
  EXPECT_EQ(agent_.CollectionRetries(), 4u);  // the next cycle starts with all its retries
}

TEST_F(CollectionTest, AModuleReleasedBeforeARetryPassJoinsTheModulesOfTheFirstPass) {
  Provide("FlowMonFarcallFile", "d1:fi1ee");
  const std::string held = Provide("RoamGuardFarcallFile", "d1:ri1ee");
  {
    testsupport::OtherProcessLock lock(held);
    Collect(600);
  }
  EXPECT_FALSE(Exists(Outbound() + "feedback_data1.cef"));
  CFarcallAgentTestPeer::RunTimersUntil(kAgentStartMs + 700 * 1000ull);
  const testsupport::Report report = ReadReport(Outbound() + "feedback_data1.cef");
  ASSERT_NE(report.level3, nullptr);
  EXPECT_EQ(*report.Quality("ModuleData"),
            *ParseBencode<CBencodeDictionary>(
                "d13:FlowMonModuled1:fi1ee15:RoamGuardModuled1:ri1eee"));
  EXPECT_EQ(report.end, kStart + 620);
}

TEST_F(CollectionTest, NumbersRunToAHundredAcrossBothKindsAndPassOverSlotsThatStillHoldAReport) {
  CFarcallAgentTestPeer::SetSequenceNumber(agent_, 99);
  const std::wstring outbound = agent_.OutboundDirectory();
  ASSERT_TRUE(agent_.CreateBencodeFile(outbound + L"feedback_data"));
  ASSERT_TRUE(agent_.CreateBencodeFile(outbound + L"crash_report"));
  EXPECT_TRUE(Exists(Outbound() + "feedback_data99.cef"));
  EXPECT_TRUE(Exists(Outbound() + "crash_report100.cef"));
  EXPECT_EQ(agent_.SequenceNumber(), 1u);

  // Slot 1 still holds an unsent report of the other kind (a run that ended before saving its
  // history leaves one so): the number is passed over and the report kept.
  WriteFile(Outbound() + "crash_report1.cef", "le");
  ASSERT_TRUE(agent_.CreateBencodeFile(outbound + L"feedback_data"));
  EXPECT_TRUE(Exists(Outbound() + "crash_report1.cef"));
  EXPECT_FALSE(Exists(Outbound() + "feedback_data1.cef"));
  EXPECT_TRUE(Exists(Outbound() + "feedback_data2.cef"));
  EXPECT_FALSE(log_.sink().Contains('W', "The outbound queue is full"));
  EXPECT_EQ(agent_.SequenceNumber(), 3u);
}

// No waiting report, of either kind, gives way to a new one: the new report waits, its module
// files kept, and goes once posting has freed a number.
TEST_F(CollectionTest, WhenEverySlotHoldsAReportTheNewOneWaitsWithItsData) {
  const auto slot = [this](int n) {
    return Outbound() + (n % 2 == 0 ? "feedback_data" : "crash_report") + std::to_string(n) + ".cef";
  };
  for (int n = 1; n <= 100; ++n) WriteFile(slot(n), "le");
  const std::string tunnel = Provide("TunnelFarcallFile", "d3:Upsi4ee");
  CFarcallAgentTestPeer::SetSequenceNumber(agent_, 7);
  const auto period = testsupport::PayloadPeriod(agent_);
  Collect(600);
  for (int n = 1; n <= 100; ++n) EXPECT_EQ(ReadFile(slot(n)), "le") << slot(n);
  EXPECT_FALSE(Exists(Outbound() + "feedback_data7.cef"));
  EXPECT_TRUE(Exists(tunnel));
  EXPECT_TRUE(log_.sink().Contains(
      'W', "The outbound queue is full: all 100 numbers hold a waiting report; the new "
           "feedback_data report waits, its data kept"));
  EXPECT_EQ(testsupport::PayloadPeriod(agent_), period);  // the report's period waits with it
  EXPECT_EQ(agent_.SequenceNumber(), 7u);

  unlink(slot(9).c_str());  // delivered meanwhile
  Collect(600 + 2592000);
  const testsupport::Report report = ReadReport(Outbound() + "feedback_data9.cef");
  ASSERT_NE(report.level3, nullptr);
  EXPECT_EQ(*report.Quality("ModuleData"),
            *ParseBencode<CBencodeDictionary>("d12:TunnelModuled3:Upsi4eee"));
  EXPECT_EQ(report.start, period.first);
  EXPECT_FALSE(Exists(tunnel));
  EXPECT_EQ(agent_.SequenceNumber(), 10u);
}

// Module files each within their bound can make together more than a report can post: what does
// not fit starts a further report of the cycle, and data too large even alone stays unread.
TEST_F(CollectionTest, ModuleDataBeyondOneReportGoesInAFurtherReportOfTheCycle) {
  // 6 MiB each, in strings of 64 KiB.
  const auto moduleFile = [](char c) {
    std::string text = "d";
    for (int i = 100; i < 196; ++i) text += "4:k" + std::to_string(i) + "65536:" + std::string(65536, c);
    return text + "e";
  };
  const std::string access = Provide("AccessMgrFarcallFile", moduleFile('a'));
  const std::string flowmon = Provide("FlowMonFarcallFile", moduleFile('f'));
  const std::string roam = Provide("RoamGuardFarcallFile", moduleFile('r'));
  const std::string tunnel = Provide("TunnelFarcallFile", "d3:Upsi4ee");
  std::map<std::string, int> reads;
  std::map<std::string, bool> firstReportBefore;  // whether report 1 was written when it was read
  CFarcallAgentTestPeer::SetModuleFileReadProbe(agent_, [&](const std::string& path) {
    ++reads[path];
    firstReportBefore[path] = Exists(Outbound() + "feedback_data1.cef");
  });
  Collect(600);

  std::vector<std::vector<std::string>> modulesOf;
  std::vector<std::pair<int64_t, int64_t>> periods;
  for (const char* name : {"feedback_data1.cef", "feedback_data2.cef"}) {
    const std::string path = Outbound() + name;
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0) << name;
    EXPECT_LE(static_cast<uint64_t>(st.st_size), CFarcallAgent::kMaxReportSize) << name;
    // Strings this long are beyond what the module's reader takes: each module is found by hand,
    // its key followed by its file's whole text.
    const std::string text = ReadFile(path);
    std::vector<std::string> modules;
    for (const auto& [module, data] : std::vector<std::pair<std::string, std::string>>{
             {"AccessMgrModule", moduleFile('a')},
             {"FlowMonModule", moduleFile('f')},
             {"RoamGuardModule", moduleFile('r')},
             {"TunnelModule", "d3:Upsi4ee"}}) {
      if (text.find(std::to_string(module.size()) + ":" + module + data) != std::string::npos) {
        modules.push_back(module);
      }
    }
    modulesOf.push_back(modules);
    // Every report of the cycle covers the cycle's period.
    const testsupport::Report report = ReadReport(path);
    periods.emplace_back(report.start, report.end);
  }
  EXPECT_LT(periods[0].first, periods[0].second);
  EXPECT_EQ(periods[1], periods[0]);
  EXPECT_EQ(modulesOf, (std::vector<std::vector<std::string>>{
                           {"AccessMgrModule", "FlowMonModule"}, {"RoamGuardModule", "TunnelModule"}}));
  EXPECT_FALSE(Exists(Outbound() + "feedback_data3.cef"));
  for (const std::string& file : {access, flowmon, roam, tunnel}) {
    EXPECT_FALSE(Exists(file)) << file;
    EXPECT_EQ(reads[file], 1) << file;  // the module that starts the further report too
  }
  // The module whose file does not fit is read only once the report before it is written, so the
  // two are never in memory together.
  EXPECT_FALSE(firstReportBefore[flowmon]);
  EXPECT_TRUE(firstReportBefore[roam]);
  EXPECT_EQ(agent_.SequenceNumber(), 3u);
}

// The two posture checks, each within the read bound, can be together beyond what any report can
// post: each goes in a report of its own under the module's name with its own tag, and every
// report of the cycle covers the cycle's period. No report goes without module data.
TEST_F(CollectionTest, PostureChecksBeyondOneReportTogetherGoEachInAReportOfItsOwn) {
  // 9 MiB each, in strings of 64 KiB: 18 MiB together.
  const auto taggedFile = [](char c) {
    std::string text = "d";
    for (int i = 100; i < 244; ++i) text += "4:k" + std::to_string(i) + "65536:" + std::string(65536, c);
    return text + "e";
  };
  const std::string access = Provide("AccessMgrFarcallFile", "d1:ai1ee");
  const std::string posture = Provide("PostureCheck", taggedFile('p'));
  const std::string elevated = Provide("ElevatedPostureCheck", taggedFile('e'));
  const std::string tunnel = Provide("TunnelFarcallFile", "d3:Upsi4ee");
  const std::string webFilter = Provide("WebFilterFarcallFile", "d1:wi1ee");
  Collect(600);

  EXPECT_TRUE(log_.sink().Contains(
      'I', "TlAsModule ElevatedPostureCheck module data does not fit in this report; it goes in a "
           "further one"));
  // The modules of each report, and the tags of its posture entry.
  const auto contents = [](const testsupport::Report& report) {
    std::vector<std::string> names;
    CBencodeDictionary* moduleData = report.Quality("ModuleData");
    if (moduleData == nullptr) return names;
    for (size_t i = 0; i < moduleData->Count(); ++i) {
      names.push_back(moduleData->KeyAt(i));
      if (moduleData->KeyAt(i) != "TlAsModule") continue;
      const auto& tagged = static_cast<const CBencodeDictionary&>(*moduleData->ValueAt(i));
      for (size_t t = 0; t < tagged.Count(); ++t) names.push_back(" " + tagged.KeyAt(t));
    }
    return names;
  };
  const testsupport::Report first = ReadReport(Outbound() + "feedback_data1.cef");
  const testsupport::Report further = ReadReport(Outbound() + "feedback_data2.cef");
  EXPECT_EQ(contents(first),
            (std::vector<std::string>{"AccessMgrModule", "TlAsModule", " PostureCheck"}));
  EXPECT_EQ(contents(further), (std::vector<std::string>{"TlAsModule", " ElevatedPostureCheck",
                                                         "TunnelModule", "WebFilterModule"}));
  EXPECT_FALSE(Exists(Outbound() + "feedback_data3.cef"));
  EXPECT_LT(first.start, first.end);
  EXPECT_EQ(further.start, first.start);
  EXPECT_EQ(further.end, first.end);
  for (const std::string& file : {access, posture, elevated, tunnel, webFilter}) {
    EXPECT_FALSE(Exists(file)) << file;
  }
  EXPECT_EQ(agent_.SequenceNumber(), 3u);

  // The next cycle's report begins where the cycle's reports end.
  Provide("WebFilterFarcallFile", "d1:wi2ee");
  Collect(600 + 30 * 86400);
  const testsupport::Report next = ReadReport(Outbound() + "feedback_data3.cef");
  EXPECT_EQ(next.start, first.end);
}

// A history that cannot be saved does not undo a report already written: its module files are
// consumed and its number is not handed out again.
TEST_F(CollectionTest, AHistoryThatCannotBeSavedLeavesTheWrittenReportCounted) {
  const std::string tunnel = Provide("TunnelFarcallFile", "d3:Upsi4ee");
  std::filesystem::remove(DataDir() + "history");
  ASSERT_TRUE(std::filesystem::create_directory(DataDir() + "history"));  // no file can replace it
  Collect(600);
  EXPECT_TRUE(log_.sink().Contains('E', "SaveHistoryFile Failed"));
  EXPECT_FALSE(log_.sink().Contains('E', "Failure to create farcall bencode file"));
  EXPECT_TRUE(Exists(Outbound() + "feedback_data1.cef"));
  EXPECT_FALSE(Exists(tunnel));
  EXPECT_EQ(agent_.SequenceNumber(), 2u);
}

TEST_F(CollectionTest, AFailedReportWriteKeepsTheModuleFilesAndTheNumberForTheNextCycle) {
  const std::string tunnel = Provide("TunnelFarcallFile", "d3:Upsi4ee");
  // The outbound directory is not a directory: the write fails, whoever runs the test.
  std::filesystem::remove_all(Outbound());
  WriteFile(DataDir() + "outbound", "");
  Collect(600);
  EXPECT_TRUE(log_.sink().Contains('E', "Failed to externalize farcall payload"));
  EXPECT_TRUE(log_.sink().Contains('E', "Failure to create farcall bencode file"));
  EXPECT_TRUE(Exists(tunnel));
  EXPECT_EQ(agent_.SequenceNumber(), 1u);

  unlink((DataDir() + "outbound").c_str());
  ASSERT_EQ(mkdir(Outbound().c_str(), 0700), 0);
  Collect(600 + 2592000);
  const testsupport::Report report = ReadReport(Outbound() + "feedback_data1.cef");
  ASSERT_NE(report.level3, nullptr);
  EXPECT_EQ(*report.Quality("ModuleData"),
            *ParseBencode<CBencodeDictionary>("d12:TunnelModuled3:Upsi4eee"));
  EXPECT_FALSE(Exists(tunnel));
  // Reported once: the next cycle finds the name empty again.
  Collect(600 + 2 * 2592000);
  const testsupport::Report next = ReadReport(Outbound() + "feedback_data2.cef");
  ASSERT_NE(next.level3, nullptr);
  EXPECT_EQ(*next.Quality("ModuleData"),
            *ParseBencode<CBencodeDictionary>("d12:TunnelModuledee"));
}

TEST_F(CollectionTest, ADnsHashDerivedInACycleReachesTheReportsFromTheNextCycleOn) {
  Provide("TunnelFarcallFile", "d7:Networkd16:TrustedInterfaced9:DNSDomain11:example.comeee");
  Collect(600);
  Collect(1200);
  Collect(1800);
  std::string hash;
  EXPECT_FALSE(ReadReport(Outbound() + "feedback_data1.cef").level3->Get("DNSHash", hash));
  for (const char* name : {"feedback_data2.cef", "feedback_data3.cef"}) {
    ASSERT_TRUE(ReadReport(Outbound() + name).level3->Get("DNSHash", hash)) << name;
    EXPECT_EQ(hash, "6afe99df986365b0781f");
  }
  // Once there is a hash, every new cycle rebuilds the payload; each report still covers the
  // time since the one before, never a period of no time.
  for (const char* name : {"feedback_data1.cef", "feedback_data2.cef", "feedback_data3.cef"}) {
    const testsupport::Report r = ReadReport(Outbound() + name);
    EXPECT_EQ(r.end - r.start, 600) << name;
  }
}

// The whole road: a plug-in whose host plays the modules, the service on its own thread for 31
// days of module time, a real HTTPS receiver on 127.0.0.1.
class ModulesAnnouncingFiles : public ISettingsCallback {
 public:
  explicit ModulesAnnouncingFiles(std::vector<std::pair<std::string, std::string>> entries)
      : entries_(std::move(entries)) {}
  uint32_t GetSettingsCB(IBencodeSettings* settings) override {
    for (const auto& e : entries_) settings->Insert(e.first.c_str(), e.second.c_str(), false);
    return 0;
  }

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
};

class ServiceCollectionTest : public testsupport::AgentTest {
 protected:
  ServiceCollectionTest() : AgentTest(31 * 86400) {}
  testsupport::ScopedEnv ca_{"TL_CA_FILE", testsupport::SharedTestPki().caFile};
  testsupport::HttpsTestServer server_{testsupport::SharedTestPki().valid};
  testsupport::ScopedEnv feedback_{"TL_FEEDBACK_URL", server_.Url()};
  testsupport::ScopedEnv fallbackUrl_{"TL_FEEDBACK_FALLBACK_URL", server_.Url()};
};

TEST_F(ServiceCollectionTest, ThirtyOneDaysSendTwoReportsAndConsumeTheModuleFiles) {
  const std::string tunnel = root_.File("tunnel.ben");
  const std::string access = root_.File("access.ben");
  WriteFile(tunnel, "d3:Upsi4ee");
  WriteFile(access, "d6:Loginsi2ee");
  ModulesAnnouncingFiles modules({{"TunnelFarcallFile", tunnel}, {"AccessMgrFarcallFile", access}});
  uint32_t status = 1;
  const testsupport::FixedModuleSettings source(&modules);
  {
    CFarcallAgent agent(status, &source);
    testsupport::BoundedThread service([&] { agent.Start(); });
    WaitForHorizon(31 * 86400);
    agent.Stop();
    service.Join("the service thread, after its stop");
  }
  const std::vector<std::string> bodies = server_.Bodies();
  ASSERT_EQ(bodies.size(), 2u);
  std::vector<testsupport::Report> reports;
  for (const std::string& body : bodies) {
    ASSERT_EQ(body.rfind("data=", 0), 0u);
    const std::string path = root_.File("received.cef");
    WriteFile(path, body.substr(5));
    reports.push_back(ReadReport(path));
    ASSERT_NE(reports.back().level3, nullptr);
  }
  EXPECT_EQ(reports[0].end, kStart + 600);
  EXPECT_EQ(*reports[0].Quality("ModuleData"),
            *ParseBencode<CBencodeDictionary>(
                "d15:AccessMgrModuled6:Loginsi2ee12:TunnelModuled3:Upsi4eee"));
  EXPECT_EQ(reports[1].start, kStart + 600);
  EXPECT_EQ(reports[1].end, kStart + 600 + 2592000);
  EXPECT_FALSE(Exists(tunnel));
  EXPECT_FALSE(Exists(access));
  EXPECT_NE(ReadFile(DataDir() + "history").find("\r\nlast_sequence_number:3\r\n"),
            std::string::npos);
}

}  // namespace
