#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "farcall/farcallagent/farcall_agent.h"
#include "farcall/farcallpluginimp/farcall_plugin.h"
#include "farcall/plugin.h"
#include "hostservices/applog.h"
#include "hostservices/clock.h"
#include "platform/dir_reader.h"
#include "platform/directory_lock.h"
#include "tests/farcall/agent_fixture.h"
#include "tests/support/bounded_wait.h"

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
  testsupport::BoundedThread service([&] { EXPECT_EQ(p->StartService(), 0); });
  WaitForHorizon();
  EXPECT_EQ(p->GetServiceState(), 0);
  EXPECT_EQ(p->StartService(), 0);
  EXPECT_TRUE(log_.sink().Contains('W', "Customer Experience Feedback module is already running"));
  EXPECT_EQ(p->GetServiceState(), -1);  // although the first call still runs
  EXPECT_EQ(p->StopService(), 0);
  service.Join("the service thread, after its stop");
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
    testsupport::WaitWithin(cv_, lock, [this] { return serviceReturned_; },
                            "the service thread's return from StartService");
    cv_.wait_for(lock, std::chrono::milliseconds(50), [this] { return disposed_; });
    disposedUnderStop_ = disposed_;
  }
  bool DisposedUnderStop() {
    std::lock_guard<std::mutex> lock(mutex_);
    return disposedUnderStop_;
  }
  void WaitForStart() {
    std::unique_lock<std::mutex> lock(mutex_);
    testsupport::WaitWithin(cv_, lock, [this] { return started_; }, "the agent's start");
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
    testsupport::BoundedThread service([&] {
      p->StartService();
      log->Mark(&StopRaceLog::serviceReturned_);
      DisposePlugin(p);
      log->Mark(&StopRaceLog::disposed_);
    });
    log->WaitForStart();
    EXPECT_EQ(p->StopService(), 0);
    service.Join("the service thread, after its stop");
    EXPECT_FALSE(log->DisposedUnderStop()) << "round " << round;
  }
  tl::CAppLog::SetSink(previousSink);
}

// The agents of one process share its execution context: a second feedback object would take the
// first one's wake-ups and hang its stop. It is refused while the first lives, and made again once
// the first is gone; a component-status object is no feedback object.
TEST_F(AgentTest, ASecondFeedbackObjectIsRefusedWhileTheFirstLives) {
  Plugin* first = CreatePlugin(FARCALL_FEEDBACK_INTERFACE);
  ASSERT_NE(first, nullptr);
  Plugin* status = CreatePlugin(FARCALL_STATUS_INTERFACE);
  EXPECT_NE(status, nullptr);
  EXPECT_EQ(CreatePlugin(FARCALL_FEEDBACK_INTERFACE), nullptr);
  EXPECT_TRUE(log_.sink().Contains('W', "A feedback plug-in object already exists in this "
                                        "process; dispose of it before creating another"));
  DisposePlugin(status);
  DisposePlugin(first);
  Plugin* again = CreatePlugin(FARCALL_FEEDBACK_INTERFACE);
  EXPECT_NE(again, nullptr);
  DisposePlugin(again);
}

// A stop that comes once StartService has been called but before the agent's loop runs is kept:
// Start then ends as soon as its loop would begin (here on the test's thread: a lost stop would
// leave it waiting at the clock's horizon for ever). A stop before any start stays a no-op.
TEST_F(AgentTest, AStopBeforeTheLoopRunsIsKeptOnceStartWasCalled) {
  uint32_t status = 1;
  CFarcallAgent agent(status, nullptr);
  ASSERT_EQ(status, 0u);
  EXPECT_FALSE(agent.Stop());
  EXPECT_TRUE(agent.Stop(true));
  testsupport::BoundedThread run([&] { EXPECT_TRUE(agent.Start()); });
  run.Join("Start after a kept stop (a lost one waits at the horizon)");
  EXPECT_EQ(agent.LoopPasses(), 0u);
  EXPECT_TRUE(log_.sink().Contains('I', "Customer Experience Feedback module stopped"));
}

TEST_F(AgentTest, StopServiceBeforeStartServiceLeavesTheServiceToRun) {
  auto* p = static_cast<IFarcallPlugin*>(CreatePlugin(FARCALL_FEEDBACK_INTERFACE));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->StopService(), 0);
  testsupport::BoundedThread service([&] { p->StartService(); });
  WaitForHorizon();
  EXPECT_EQ(p->GetServiceState(), 0);  // still running at the horizon: the early stop did nothing
  EXPECT_EQ(p->StopService(), 0);
  service.Join("the service thread, after its stop");
  DisposePlugin(p);
}

// Host threads stop the service while the service thread disposes of the plug-in. The first stop
// is held inside the agent's Stop; six more have begun theirs and wait behind it, as does the
// disposal. The service ends at once (another agent holds the data directory), so the disposal,
// once let through, frees the object quickly: whichever order the waiting stops take, none may
// read the freed object (AddressSanitizer reports one that does).
class HeldStopLog : public tl::ILogSink {
 public:
  void Write(const tl::LogRecord& record) override {
    std::unique_lock<std::mutex> lock(mutex_);
    if (record.message == "Send stop event to Farcall agent" && !held_) {
      held_ = true;
      cv_.notify_all();
      testsupport::WaitWithin(cv_, lock, [this] { return released_; }, "the held stop's release");
    }
  }
  void WaitUntilHeld() {
    std::unique_lock<std::mutex> lock(mutex_);
    testsupport::WaitWithin(cv_, lock, [this] { return held_; }, "the first stop's arrival");
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool held_ = false;
  bool released_ = false;
};

TEST(FeedbackPluginLifecycle, StopsThatBeganBeforeDisposalNeverReadTheFreedObject) {
  testsupport::TempDir root;
  testsupport::ScopedEnv data("TL_PROGRAMDATA", root.path());
  testsupport::ScopedEnv server("TL_FEEDBACK_URL", "https://127.0.0.1:9");
  const std::string dataDir = testsupport::DataDirectoryUnder(root.path());
  ASSERT_TRUE(platform::MakeDirectories(dataDir));
  platform::DirectoryLock otherAgent;
  platform::LockState state;
  platform::LockHolder holder;
  int error = 0;
  ASSERT_TRUE(otherAgent.Acquire(dataDir, dataDir + "agent.lock", state, holder, error));
  const auto previousSink = tl::CAppLog::Sink();
  for (int round = 0; round < 10; ++round) {
    auto log = std::make_shared<HeldStopLog>();
    tl::CAppLog::SetSink(log);
    auto* p = static_cast<IFarcallPlugin*>(CreatePlugin(FARCALL_FEEDBACK_INTERFACE));
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->StartService(), 0);  // refused the data directory: returns at once
    testsupport::BoundedThread first([&] { p->StopService(); });
    log->WaitUntilHeld();
    std::vector<testsupport::BoundedThread> others;
    std::atomic<int> calling{0};
    for (int i = 0; i < 6; ++i) {
      others.emplace_back([&] {
        calling.fetch_add(1);
        p->StopService();
      });
    }
    // Each stop must have begun before the disposal does: one that had not would be the host's
    // use after free, not the module's. A loaded machine may start the threads late.
    EXPECT_TRUE(testsupport::PollWithin([&] { return calling.load() == 6; }, "the six stops' start"));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    testsupport::BoundedThread disposal([&] { DisposePlugin(p); });
    // Lets the stops and the disposal reach the lock the held stop keeps.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    log->Release();
    first.Join("the held stop");
    for (testsupport::BoundedThread& t : others) t.Join("a stop that waited for the held one");
    disposal.Join("the disposal");
  }
  tl::CAppLog::SetSink(previousSink);
}

}  // namespace
