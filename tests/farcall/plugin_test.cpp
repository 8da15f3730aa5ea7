#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "farcall/farcallpluginimp/farcall_plugin.h"
#include "farcall/plugin.h"
#include "hostservices/applog.h"
#include "hostservices/clock.h"
#include "tests/farcall/agent_fixture.h"

namespace {

TEST(PluginExports, InterfaceTableIsStableAndHasTwoEntries) {
  const PluginInterfaceList first = GetAvailableInterfaces();
  const PluginInterfaceList second = GetAvailableInterfaces();
  EXPECT_EQ(first.entries, second.entries);
  ASSERT_EQ(first.count, 2u);
  EXPECT_STREQ(first.entries[0].identifier, "com.orvane.tessalink.service.customer.feedback");
  EXPECT_EQ(first.entries[0].version, 1u);
  EXPECT_STREQ(first.entries[1].identifier, "com.orvane.tessalink.component.status");
  EXPECT_EQ(first.entries[1].version, 1u);
}

TEST(PluginExports, CreatePluginMatchesWholeIdentifiersOnly) {
  const char* const kRefused[] = {
      nullptr,
      "",
      "com.orvane.tessalink.service.customer",             // prefix
      "com.orvane.tessalink.service.customer.feedbackX",   // longer
      "COM.ORVANE.TESSALINK.SERVICE.CUSTOMER.FEEDBACK",    // letter case
      "com.orvane.tessalink.component.statu",              // prefix
      "com.orvane.tessalink.component.status ",            // longer
      "Com.orvane.tessalink.component.status",             // letter case
  };
  for (const char* id : kRefused) {
    Plugin* p = CreatePlugin(id);
    EXPECT_EQ(p, nullptr) << (id ? id : "(null)");
    DisposePlugin(p);
  }
  Plugin* feedback = CreatePlugin(FARCALL_FEEDBACK_INTERFACE);
  ASSERT_NE(feedback, nullptr);
  EXPECT_TRUE(DisposePlugin(feedback));
  EXPECT_TRUE(DisposePlugin(nullptr));
}

TEST(FeedbackPlugin, SupportsOnlyTheFeedbackInterfaceVersionOne) {
  Plugin* p = CreatePlugin(FARCALL_FEEDBACK_INTERFACE);
  ASSERT_NE(p, nullptr);
  struct Case {
    const char* id;
    int version;
    bool supported;
  } const cases[] = {
      {FARCALL_FEEDBACK_INTERFACE, 1, true},  {FARCALL_FEEDBACK_INTERFACE, 2, false},
      {FARCALL_FEEDBACK_INTERFACE, 0, false}, {FARCALL_STATUS_INTERFACE, 1, false},
      {FARCALL_STATUS_INTERFACE, 2, false},   {nullptr, 1, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(p->IsInterfaceSupported(c.id, c.version), c.supported)
        << (c.id ? c.id : "(null)") << " v" << c.version;
  }
  DisposePlugin(p);
}

struct NullCallback : ISettingsCallback {
  uint32_t GetSettingsCB(IBencodeSettings*) override { return 0; }
};

TEST(FeedbackPlugin, NullSettingsCallbackIsRefusedAndKeepsThePreviousOne) {
  auto* p = static_cast<IFarcallPlugin*>(CreatePlugin(FARCALL_FEEDBACK_INTERFACE));
  ASSERT_NE(p, nullptr);
  NullCallback cb;
  const auto* impl = static_cast<CFarcallPlugin*>(p);
  EXPECT_EQ(p->SetSettingsCallback(&cb), 0);
  EXPECT_EQ(p->SetSettingsCallback(nullptr), -6);
  EXPECT_EQ(impl->SettingsCallback(), &cb);
  EXPECT_EQ(p->ClearSettingsCallback(), 0);
  EXPECT_EQ(impl->SettingsCallback(), nullptr);
  EXPECT_EQ(p->GetServiceState(), -1);
  EXPECT_EQ(p->StopService(), 0);  // before StartService: the agent is not running
  DisposePlugin(p);
}

using testsupport::AgentTest;

TEST_F(AgentTest, SecondStartServiceReturnsAtOnceAndClearsTheRunningFlag) {
  auto* p = static_cast<IFarcallPlugin*>(CreatePlugin(FARCALL_FEEDBACK_INTERFACE));
  ASSERT_NE(p, nullptr);
  std::thread service([&] { EXPECT_EQ(p->StartService(), 0); });
  WaitForHorizon();
  EXPECT_EQ(p->GetServiceState(), 0);
  EXPECT_EQ(p->StartService(), 0);
  EXPECT_TRUE(log_.sink().Contains('W', "Customer Experience Feedback module is already running"));
  EXPECT_EQ(p->GetServiceState(), -1);  // although the first call still runs
  EXPECT_EQ(p->StopService(), 0);
  service.join();
  EXPECT_TRUE(log_.sink().Contains('I', "Customer Experience Feedback module stopped"));
  DisposePlugin(p);
}

// The host order that raced: a host thread calls StopService while the service thread, whose loop
// saw the stop flag on its own pass, returns from StartService and disposes of the plug-in at
// once. The stopping thread is held inside Stop (between its log line and the wake-up event)
// until the service thread has returned, and then for as long as the disposal would take if it did
// not wait: a disposal that does not wait for the Stop in flight frees the agent under it, and is
// seen finishing while the Stop is still held (so the fault shows in any build, not only under
// AddressSanitizer).
class StopRaceLog : public tl::ILogSink {
 public:
  void Write(const tl::LogRecord& record) override {
    std::unique_lock<std::mutex> lock(mutex_);
    if (record.message == "Starting Customer Experience Feedback module") started_ = true;
    cv_.notify_all();
    if (record.message != "Send stop event to Farcall agent") return;
    cv_.wait(lock, [this] { return serviceReturned_; });
    cv_.wait_for(lock, std::chrono::milliseconds(50), [this] { return disposed_; });
    disposedUnderStop_ = disposed_;
  }
  bool DisposedUnderStop() {
    std::lock_guard<std::mutex> lock(mutex_);
    return disposedUnderStop_;
  }
  void WaitForStart() {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return started_; });
  }
  void Mark(bool StopRaceLog::*flag) {
    std::lock_guard<std::mutex> lock(mutex_);
    this->*flag = true;
    cv_.notify_all();
  }
  bool serviceReturned_ = false;
  bool disposed_ = false;

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool started_ = false;
  bool disposedUnderStop_ = false;
};

TEST(FeedbackPluginLifecycle, DisposalRightAfterStartServiceWaitsForTheStopInFlight) {
  testsupport::TempDir root;
  testsupport::ScopedEnv data("TL_PROGRAMDATA", root.path());
  testsupport::ScopedEnv server("TL_FEEDBACK_URL", "https://127.0.0.1:9");
  const auto previousSink = tl::CAppLog::Sink();
  for (int round = 0; round < 20; ++round) {
    // No horizon: the loop keeps passing on its own, so it sees the stop flag before the event.
    tl::ScopedVirtualClock clock(testsupport::kAgentStartMs, 0);
    auto log = std::make_shared<StopRaceLog>();
    tl::CAppLog::SetSink(log);
    auto* p = static_cast<IFarcallPlugin*>(CreatePlugin(FARCALL_FEEDBACK_INTERFACE));
    ASSERT_NE(p, nullptr);
    std::thread service([&] {
      p->StartService();
      log->Mark(&StopRaceLog::serviceReturned_);
      DisposePlugin(p);
      log->Mark(&StopRaceLog::disposed_);
    });
    log->WaitForStart();
    EXPECT_EQ(p->StopService(), 0);
    service.join();
    EXPECT_FALSE(log->DisposedUnderStop()) << "round " << round;
  }
  tl::CAppLog::SetSink(previousSink);
}

}  // namespace
