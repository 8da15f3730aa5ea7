// The starter timer (settings request, then one posting pass) and the post-retry timer, against
// real HTTPS servers on 127.0.0.1.
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "farcall/bencode/bencode_dictionary.h"
#include "farcall/bencode/bencode_stream.h"
#include "farcall/bencode_settings.h"
#include "farcall/farcallagent/farcall_agent.h"
#include "hostservices/clock.h"
#include "hostservices/execution_context.h"
#include "hostservices/status_codes.h"
#include "platform/dir_reader.h"
#include "tests/farcall/agent_fixture.h"
#include "tests/farcall/agent_test_peer.h"
#include "tests/support/bounded_wait.h"
#include "tests/support/https_test_server.h"
#include "tests/support/test_certs.h"

namespace {

using testsupport::HttpsTestServer;
using testsupport::ReadFile;
using testsupport::ScopedEnv;
using testsupport::SharedTestPki;
using testsupport::WriteFile;

constexpr uint32_t kStartSeconds = testsupport::kAgentStartMs / 1000;
const char kReport[] = "d8:MachineId3:abc7:Versioni7ee";

using testsupport::Exists;

// Plays the suite's modules: records when it is asked, inserts its entries, answers `code`.
class FakeModules : public ISettingsCallback {
 public:
  explicit FakeModules(uint32_t code = 0) : code_(code) {}
  uint32_t GetSettingsCB(IBencodeSettings* settings) override {
    askedAt.push_back(tl::GetCurrentTimeSeconds());
    settings->Insert("TunnelFarcallFile", "/var/lib/tunnel/farcall.ben", false);
    settings->Insert("TunnelModule", "/var/lib/tunnel/a*.dmp", true);
    settings->Insert("TunnelModule", "/var/lib/tunnel/b*.dmp", true);
    settings->Insert("SomeLevel", int64_t{7});
    return code_;
  }
  std::vector<uint32_t> askedAt;

 private:
  uint32_t code_;
};

// An agent whose feedback and fallback servers are loopback HTTPS servers of the test, and whose
// settings source gives the host's settings callback.
class TimersTest : public testsupport::AgentTest {
 protected:
  // The clock stops after the starter timer (300 s) and before the first collection cycle (600 s).
  static constexpr uint64_t kHorizonSeconds = 500;
  explicit TimersTest(uint64_t horizonSeconds = kHorizonSeconds) : AgentTest(horizonSeconds) {}
  std::string Outbound() const { return DataDir() + "outbound/"; }
  void StoreReport(const std::string& name) {
    ASSERT_TRUE(platform::MakeDirectories(Outbound()));
    WriteFile(Outbound() + name, kReport);
  }
  std::unique_ptr<CFarcallAgent> MakeAgent(const IModuleSettingsSource* modules) {
    uint32_t status = 1;
    auto agent = std::make_unique<CFarcallAgent>(status, modules);
    EXPECT_EQ(status, 0u);
    return agent;
  }
  // Runs the service until the clock's horizon, then stops it.
  void RunUntilHorizon(CFarcallAgent& agent) {
    testsupport::BoundedThread service([&] { agent.Start(); });
    WaitForHorizon(kHorizonSeconds);
    agent.Stop();
    service.Join("the service thread, after its stop");
  }
  // The settings dictionary as bencode text.
  static std::string SettingsText(CFarcallAgent& agent) {
    CBencodeStream stream(L"", false);
    CFarcallAgentTestPeer::SettingsDictionary(agent).Externalize(stream);
    return std::string(stream.Content());
  }
  const tl::LogRecord* FindRecord(char importance, const std::string& message) {
    records_ = log_.sink().Records();
    for (const tl::LogRecord& r : records_) {
      if (r.importance == importance && r.message == message) return &r;
    }
    return nullptr;
  }

  ScopedEnv ca_{"TL_CA_FILE", SharedTestPki().caFile};
  HttpsTestServer primary_{SharedTestPki().valid};
  HttpsTestServer fallback_{SharedTestPki().valid};
  ScopedEnv feedbackEnv_{"TL_FEEDBACK_URL", primary_.Url()};
  ScopedEnv fallbackEnv_{"TL_FEEDBACK_FALLBACK_URL", fallback_.Url()};
  testsupport::FixedModuleSettings modules_;
  std::vector<tl::LogRecord> records_;
};

TEST_F(TimersTest, SettingsAreRequestedOnce300SecondsAfterStartAndLandInTheDictionary) {
  FakeModules modules;
  modules_.Set(&modules);
  auto agent = MakeAgent(&modules_);
  RunUntilHorizon(*agent);

  EXPECT_EQ(modules.askedAt, std::vector<uint32_t>{kStartSeconds + 300});
  EXPECT_EQ(SettingsText(*agent),
            "d9:SomeLeveli7e"
            "17:TunnelFarcallFile27:/var/lib/tunnel/farcall.ben"
            "12:TunnelModulel22:/var/lib/tunnel/a*.dmp22:/var/lib/tunnel/b*.dmpee");
  EXPECT_FALSE(log_.sink().Contains('E', "Failed to retrieve Farcall settings from modules"));
  // The one key the agent never reads is named, once; the collected ones are not.
  std::vector<std::string> ignored;
  for (const tl::LogRecord& r : log_.sink().Records()) {
    if (r.importance == 'W' && r.message.find("; it is ignored") != std::string::npos) {
      ignored.push_back(r.message);
    }
  }
  EXPECT_EQ(ignored, std::vector<std::string>{"SomeLevel is not a module data file or crash-dump "
                                              "setting of this agent; it is ignored"});
}

TEST_F(TimersTest, AReportStoredBeforeStartIsPostedOnceByTheStarterAndDeleted) {
  StoreReport("feedback_data1.cef");
  FakeModules modules;
  modules_.Set(&modules);
  {
    auto agent = MakeAgent(&modules_);
    RunUntilHorizon(*agent);
    EXPECT_EQ(agent->HistoryMap().at("last_post"), std::to_string(kStartSeconds + 300));
  }
  EXPECT_EQ(primary_.Bodies(), std::vector<std::string>{std::string("data=") + kReport});
  EXPECT_EQ(fallback_.Requests(), 0u);
  EXPECT_FALSE(Exists(Outbound() + "feedback_data1.cef"));
  EXPECT_EQ(log_.sink().Count('I', " File posted to Farcall server"), 1u);
  // The agent's end wrote the history file with the post's time.
  EXPECT_NE(ReadFile(DataDir() + "history").find("\r\nlast_post:" +
                                                  std::to_string(kStartSeconds + 300) + "\r\n"),
            std::string::npos);
}

// A settings request that fails, or that cannot be made, still leads to the posting pass.
struct FailedRequest {
  const char* name;
  bool withSource;
  bool withCallback;
  uint32_t answer;        // what the callback answers
  uint32_t loggedCode;    // the code of the logged line
  bool keepsInsertions;   // what the modules inserted before failing stays
};

void PrintTo(const FailedRequest& c, std::ostream* os) { *os << c.name; }

class FailedSettingsRequestTest : public TimersTest,
                                  public ::testing::WithParamInterface<FailedRequest> {};

TEST_P(FailedSettingsRequestTest, StillPostsTheStoredReports) {
  const FailedRequest& c = GetParam();
  StoreReport("feedback_data1.cef");
  FakeModules modules(c.answer);
  if (c.withCallback) modules_.Set(&modules);
  auto agent = MakeAgent(c.withSource ? &modules_ : nullptr);
  RunUntilHorizon(*agent);

  const tl::LogRecord* line = FindRecord('E', "Failed to retrieve Farcall settings from modules");
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->function, "CFarcallAgent::OnTimerExpired");
  EXPECT_EQ(line->operation, "GetSettingsCB");
  EXPECT_EQ(line->code, c.loggedCode);
  EXPECT_EQ(log_.sink().Count('E', "Failed to retrieve Farcall settings from modules"), 1u);
  EXPECT_EQ(CFarcallAgentTestPeer::SettingsDictionary(*agent).Count(),
            c.keepsInsertions ? 3u : 0u);
  EXPECT_EQ(primary_.Requests(), 1u);
  EXPECT_FALSE(Exists(Outbound() + "feedback_data1.cef"));
}

INSTANTIATE_TEST_SUITE_P(
    Timers, FailedSettingsRequestTest,
    ::testing::Values(FailedRequest{"CallbackAnswersAnError", true, true, tl::kErrIo, tl::kErrIo,
                                    true},
                      FailedRequest{"NoCallbackSet", true, false, 0, tl::kErrNotFound, false},
                      FailedRequest{"NoSettingsSource", false, false, 0, tl::kErrNotFound, false}),
    [](const ::testing::TestParamInfo<FailedRequest>& p) { return p.param.name; });

// Retries run for hours of module time: the clock stops only after two days.
class PostRetryTimerTest : public TimersTest {
 protected:
  PostRetryTimerTest() : TimersTest(2 * 86400) {}
};

TEST_F(PostRetryTimerTest, TakesTheRetriesThenGivesUp) {
  // The first try, then one a retry interval on while retries remain, and the last that gives up.
  constexpr size_t kTries = 1 + farcall::kPostRetriesAfterReport + 1;
  primary_.Answer(503);
  fallback_.Answer(503);
  std::mutex mutex;
  std::vector<uint32_t> postedAt;
  primary_.OnEachRequest([&](const std::string&) {
    std::lock_guard<std::mutex> g(mutex);
    postedAt.push_back(tl::GetCurrentTimeSeconds());
  });
  auto agent = MakeAgent(nullptr);
  ASSERT_TRUE(CFarcallAgentTestPeer::PrepareForScan(*agent, DataDir()));
  StoreReport("feedback_data1.cef");

  // As after a new report: its retries, and the first scan arms the timer.
  CFarcallAgentTestPeer::SetPostRetries(*agent, farcall::kPostRetriesAfterReport);
  ASSERT_TRUE(agent->ScanAndPostFile(farcall::kPostRetryIntervalSeconds));
  // Run the agent's timers as its loop would, until none is armed.
  tl::CInstanceSmartPtr<tl::CExecutionContext> context(CFarcallAgent::kContextInstance);
  std::mutex waitMutex;
  std::condition_variable never;
  std::unique_lock<std::mutex> lock(waitMutex);
  uint32_t ms = 0;
  while (context->GetTimerList().TimeToExpired(ms) == 0) {
    EXPECT_EQ(ms, farcall::kPostRetryIntervalSeconds * 1000u);
    tl::CurrentClock().WaitUntil(lock, never, tl::CurrentClock().NowMs() + ms, [] { return false; });
    ASSERT_EQ(context->GetTimerList().CheckExpired(), 0u);
    std::lock_guard<std::mutex> g(mutex);  // the server's thread writes it
    ASSERT_LE(postedAt.size(), kTries);
  }

  std::vector<uint32_t> expected;
  for (uint32_t i = 0; i < kTries; ++i) {
    expected.push_back(kStartSeconds + i * farcall::kPostRetryIntervalSeconds);
  }
  std::lock_guard<std::mutex> g(mutex);
  EXPECT_EQ(postedAt, expected);
  EXPECT_EQ(fallback_.Requests(), kTries);
  EXPECT_EQ(CFarcallAgentTestPeer::PostRetries(*agent), 0u);
  EXPECT_EQ(log_.sink().Count('W', "post failed, give up this time."), 1u);
  EXPECT_FALSE(log_.sink().Contains('E', "ScanAndPostFile failed"));
  EXPECT_TRUE(Exists(Outbound() + "feedback_data1.cef"));
}

}  // namespace
