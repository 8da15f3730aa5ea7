// Ninety days of module time against a real HTTPS receiver on 127.0.0.1 that refuses the first
// weeks of posts: modules leave fresh data files after each cycle, crash dumps appear now and
// then, and the service is stopped and started again halfway. Nothing is lost, nothing the
// receiver acknowledged arrives twice, and the numbers agree with the history.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "farcall/bencode_settings.h"
#include "farcall/farcallagent/farcall_agent.h"
#include "farcall/farcallpluginimp/farcall_plugin.h"
#include "farcall/tl_utils.h"
#include "hostservices/clock.h"
#include "tests/farcall/agent_fixture.h"
#include "tests/farcall/agent_test_peer.h"
#include "tests/farcall/config_files.h"
#include "tests/farcall/report_files.h"
#include "tests/support/https_test_server.h"
#include "tests/support/test_certs.h"

namespace {

using testsupport::WriteFile;

constexpr uint32_t kDay = 86400;

// Dumps carry the real clock's creation times: module time starts at the real time, and every dump
// is left before the first check.
uint64_t RealNowMs() { return static_cast<uint64_t>(time(nullptr)) * 1000; }

using testsupport::Exists;

class Modules : public ISettingsCallback {
 public:
  explicit Modules(std::vector<std::pair<std::string, std::string>> entries)
      : entries_(std::move(entries)) {}
  uint32_t GetSettingsCB(IBencodeSettings* settings) override {
    askedAt.push_back(tl::GetCurrentTimeSeconds());
    for (const auto& e : entries_) settings->Insert(e.first.c_str(), e.second.c_str(), false);
    return 0;
  }
  std::vector<uint32_t> askedAt;

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
};

struct Post {
  uint32_t time;
  bool acknowledged;
  std::string body;
};

class EndToEndTest : public testsupport::AgentTest {
 protected:
  uint32_t Start() const { return static_cast<uint32_t>(startMs_ / 1000); }
  EndToEndTest() : AgentTest(100 * kDay, RealNowMs()) {
    server_.OnEachRequest([this](const std::string& body) {
      std::lock_guard<std::mutex> g(mutex_);
      posts_.push_back({tl::GetCurrentTimeSeconds(), accepting_.load(), body});
    });
  }

  testsupport::ScopedEnv ca_{"TL_CA_FILE", testsupport::SharedTestPki().caFile};
  testsupport::HttpsTestServer server_{testsupport::SharedTestPki().valid};
  testsupport::ScopedEnv feedback_{"TL_FEEDBACK_URL", server_.Url()};
  testsupport::ScopedEnv fallbackUrl_{"TL_FEEDBACK_FALLBACK_URL", server_.Url()};
  std::atomic<bool> accepting_{false};
  std::mutex mutex_;
  std::vector<Post> posts_;
};

TEST_F(EndToEndTest, NinetyDaysWithARefusingReceiverAndARestartLoseAndRepeatNothing) {
  testsupport::WriteDataFile(DataDir() + "CustomerExperience_Feedback.xml",
                             testsupport::FeedbackXml("<IncludeCrashReport>true</IncludeCrashReport>"
                                                      "<FeedbackInterval>864000</FeedbackInterval>"
                                                      "<CheckCrashInterval>86400</CheckCrashInterval>"));
  const std::string dumps = root_.path() + "/dumps";
  ASSERT_TRUE(platform::MakeDirectories(dumps));
  const std::string tunnelFile = root_.File("tunnel.ben");
  const std::string flowFile = root_.File("flowmon.ben");
  Modules modules({{"TunnelFarcallFile", tunnelFile},
                   {"FlowMonFarcallFile", flowFile},
                   {"TunnelModule", dumps + "/*.dmp"}});
  uint32_t status = 1;
  CFarcallPlugin plugin(status);
  plugin.SetSettingsCallback(&modules);
  server_.Answer(503);

  std::map<std::string, int> written;  // "module/n" of each data file left, to arrive once
  std::map<std::string, int> dumpBytes;  // each dump's bytes, to arrive once
  int generation = 0;
  std::map<std::string, std::string> lastWritten;  // module: its datum still on disk at the end
  const auto leaveModuleFiles = [&] {
    for (const auto& [module, path] : {std::pair<std::string, std::string>{"TunnelModule", tunnelFile},
                                       {"FlowMonModule", flowFile}}) {
      if (Exists(path)) continue;  // not consumed yet
      ++generation;
      WriteFile(path, "d10:Generationi" + std::to_string(generation) + "ee");
      lastWritten[module] = module + "/" + std::to_string(generation);
      written[lastWritten[module]] = 0;
    }
  };

  for (int d = 1; d <= 3; ++d) {
    const std::string bytes = "dump " + std::to_string(d) + std::string(3000 * d, '\x7f');
    WriteFile(dumps + "/crash" + std::to_string(d) + ".dmp", bytes);
    dumpBytes[bytes] = 0;
  }
  std::unique_ptr<CFarcallAgent> agent = std::make_unique<CFarcallAgent>(status, &plugin);
  ASSERT_TRUE(CFarcallAgentTestPeer::InitialiseAndArmTimers(*agent));
  leaveModuleFiles();
  for (uint32_t day = 1; day <= 90; ++day) {
    CFarcallAgentTestPeer::RunTimersUntil(startMs_ + uint64_t{day} * kDay * 1000);
    if (day == 21) {
      accepting_ = true;
      server_.Answer(200);
    }
    if (day == 45) {
      // Stopped and started again: the history carries over, the settings are asked for anew.
      agent.reset();
      agent = std::make_unique<CFarcallAgent>(status, &plugin);
      ASSERT_TRUE(CFarcallAgentTestPeer::InitialiseAndArmTimers(*agent));
    }
    leaveModuleFiles();
  }
  const uint32_t lastSequence = agent->SequenceNumber();
  agent.reset();

  EXPECT_EQ(modules.askedAt, (std::vector<uint32_t>{Start() + 300, Start() + 45 * kDay + 300}));
  std::set<std::string> acknowledged;
  size_t feedbackReports = 0;
  for (const Post& post : posts_) {
    if (!post.acknowledged) continue;
    EXPECT_TRUE(acknowledged.insert(post.body).second) << "posted twice after it was acknowledged";
    ASSERT_EQ(post.body.rfind("data=", 0), 0u);
    WriteFile(root_.File("received.cef"), post.body.substr(5));
    const testsupport::Report report = testsupport::ReadReport(root_.File("received.cef"));
    ASSERT_NE(report.level3, nullptr);
    EXPECT_LE(report.start, report.end);
    if (CBencodeDictionary* moduleData = report.Quality("ModuleData")) {
      ++feedbackReports;
      for (size_t i = 0; i < moduleData->Count(); ++i) {
        int64_t n = 0;
        static_cast<CBencodeDictionary*>(moduleData->ValueAt(i))->Get("Generation", n);
        ++written[moduleData->KeyAt(i) + "/" + std::to_string(n)];
      }
    }
    if (CBencodeDictionary* crash = report.Quality("CrashReports")) {
      CBencodeDictionary* tunnel = nullptr;
      std::string text;
      ASSERT_TRUE(crash->Get("TunnelModule", tunnel, false) && tunnel->Get("CrashData", text));
      std::string bytes;
      int length = 0;
      ASSERT_EQ(TLRuntime::Utils::Base64Decode(text, static_cast<int>(text.size()), bytes, length), 0);
      ++dumpBytes[bytes.substr(0, static_cast<size_t>(length))];
    }
  }
  // Every module file that was consumed arrived exactly once; the last ones still wait, unsent,
  // on disk as they were left.
  for (const auto& [module, path] : {std::pair<std::string, std::string>{"TunnelModule", tunnelFile},
                                     {"FlowMonModule", flowFile}}) {
    const std::string last = lastWritten[module];
    EXPECT_EQ(testsupport::ReadFile(path), "d10:Generationi" + last.substr(module.size() + 1) + "ee") << module;
    EXPECT_EQ(written[last], 0) << last;
  }
  EXPECT_GT(written.size(), 2u);  // some were consumed
  for (const auto& [datum, count] : written) {
    if (datum != lastWritten["TunnelModule"] && datum != lastWritten["FlowMonModule"]) {
      EXPECT_EQ(count, 1) << datum;
    }
  }
  for (const auto& [bytes, count] : dumpBytes) EXPECT_EQ(count, 1) << bytes.substr(0, 20);
  EXPECT_EQ(feedbackReports, 9u);  // days 0 (600 s), 10, 20, ..., 80
  // Nothing is left unsent once the receiver took posts again, and the history holds the number.
  for (int n = 1; n <= 100; ++n) {
    EXPECT_FALSE(Exists(DataDir() + "outbound/feedback_data" + std::to_string(n) + ".cef")) << n;
    EXPECT_FALSE(Exists(DataDir() + "outbound/crash_report" + std::to_string(n) + ".cef")) << n;
  }
  const size_t reports = acknowledged.size();
  EXPECT_EQ(lastSequence, reports % 100 + 1);
  EXPECT_NE(testsupport::ReadFile(DataDir() + "history")
                .find("\r\nlast_sequence_number:" + std::to_string(lastSequence) + "\r\n"),
            std::string::npos);
  // The first day's posts while the receiver refused: the scans after the feedback report and
  // after the crash reports at 600 s, then three retries 30 minutes apart and a last try, each
  // to the server and then its fallback.
  std::vector<uint32_t> firstReportPosts;
  for (const Post& post : posts_) {
    if (post.time < Start() + kDay) firstReportPosts.push_back(post.time);
  }
  std::vector<uint32_t> expected(4, Start() + 600);
  for (uint32_t i = 1; i < 5; ++i) {
    expected.push_back(Start() + 600 + i * 1800);
    expected.push_back(Start() + 600 + i * 1800);
  }
  EXPECT_EQ(firstReportPosts, expected);
}

}  // namespace
