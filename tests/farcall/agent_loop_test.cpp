#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "farcall/farcallagent/agent_loop.h"
#include "farcall/farcallagent/farcall_agent.h"
#include "hostservices/execution_context.h"
#include "hostservices/status_codes.h"
#include "tests/farcall/agent_fixture.h"
#include "tests/farcall/config_files.h"
#include "tests/support/bounded_wait.h"
#include "platform/dir_reader.h"

namespace {

using testsupport::AgentTest;

TEST_F(AgentTest, StopWhileTheLoopWaitsEndsStartWithTrue) {
  uint32_t status = 1;
  CFarcallAgent agent(status, nullptr);
  ASSERT_EQ(status, 0u);
  bool result = false;
  testsupport::BoundedThread service([&] { result = agent.Start(); });
  WaitForHorizon();
  EXPECT_TRUE(agent.IsRunning());
  EXPECT_TRUE(agent.Stop());
  service.Join("the service thread, after its stop");
  EXPECT_TRUE(result);
  EXPECT_FALSE(agent.IsRunning());
  EXPECT_TRUE(log_.sink().Contains('I', "Starting Customer Experience Feedback module"));
  EXPECT_TRUE(log_.sink().Contains('I', "Send stop event to Farcall agent"));
  EXPECT_TRUE(log_.sink().Contains('I', "Customer Experience Feedback module stopped"));
}

TEST_F(AgentTest, IdleLoopWakesOnlyForDueTimersAndTheStopEvent) {
  uint32_t status = 1;
  CFarcallAgent agent(status, nullptr);
  testsupport::BoundedThread service([&] { agent.Start(); });
  WaitForHorizon();
  agent.Stop();
  service.Join("the service thread, after its stop");
  // Starter at 300 s, first collection at 600 s (its report's post fails: no server), the post
  // retries at 2400, 4200, 6000 and 7800 s, then the wait that the stop event ends.
  EXPECT_EQ(agent.LoopPasses(), 7u);
  EXPECT_EQ(log_.sink().Count('W', "Defaulting to 86400 ms event wait"), 0u);
}

TEST_F(AgentTest, StartLaysOutTheDataDirectory) {
  uint32_t status = 1;
  CFarcallAgent agent(status, nullptr);
  testsupport::BoundedThread service([&] { agent.Start(); });
  WaitForHorizon();
  agent.Stop();
  service.Join("the service thread, after its stop");
  for (const char* sub : {"", "outbound", "moduledata"}) {
    EXPECT_TRUE(platform::IsDirectory(DataDir() + sub)) << sub;
  }
}

TEST_F(AgentTest, ADisabledServiceEndsStartWithTrueBeforeTheLoop) {
  testsupport::WriteDataFile(DataDir() + "CustomerExperience_Feedback.xml",
                             testsupport::FeedbackXml("<ServiceDisable>true</ServiceDisable>"));
  uint32_t status = 1;
  CFarcallAgent agent(status, nullptr);
  EXPECT_TRUE(agent.Start());  // on the test's thread: it must not wait
  EXPECT_EQ(agent.LoopPasses(), 0u);
  EXPECT_TRUE(log_.sink().Contains('W', "Customer Experience Feedback module is disabled"));
  EXPECT_FALSE(log_.sink().Contains('I', "Starting Customer Experience Feedback module"));
  EXPECT_FALSE(agent.Start());  // the running flag stays set: an agent starts once
}

TEST_F(AgentTest, StopBeforeStartAnswersFalseAndLogsNothing) {
  uint32_t status = 1;
  CFarcallAgent agent(status, nullptr);
  EXPECT_FALSE(agent.Stop());
  EXPECT_TRUE(log_.sink().Records().empty());
}

// One execution context per process: a second agent takes a reference on the first one's, which
// lives until the last agent has gone.
TEST(AgentConstruction, TwoAgentsShareTheExecutionContext) {
  const auto current = [] {
    tl::CInstanceSmartPtr<tl::CExecutionContext> context(CFarcallAgent::kContextInstance);
    return context.get();
  };
  ASSERT_EQ(current(), nullptr);
  uint32_t a = 1, b = 1;
  auto first = std::make_unique<CFarcallAgent>(a, nullptr);
  ASSERT_EQ(a, 0u);
  tl::CExecutionContext* const shared = current();
  ASSERT_NE(shared, nullptr);
  auto second = std::make_unique<CFarcallAgent>(b, nullptr);
  ASSERT_EQ(b, 0u);
  EXPECT_EQ(current(), shared);
  first.reset();
  EXPECT_EQ(current(), shared);  // still held by the second agent
  second.reset();
  EXPECT_EQ(current(), nullptr);
}

// A clock that records each wait's length and raises the stop flag after a number of waits.
class CountingClock : public tl::IClock {
 public:
  CountingClock(std::atomic<bool>& stop, size_t stopAfter) : stop_(stop), stopAfter_(stopAfter) {}
  uint64_t NowMs() override { return now_; }
  bool WaitUntil(std::unique_lock<std::mutex>&, std::condition_variable&, uint64_t deadline,
                 const std::function<bool()>& ready) override {
    waits.push_back(deadline - now_);
    now_ = deadline;
    if (waits.size() == stopAfter_) stop_ = true;
    return ready();
  }
  void SleepUntil(uint64_t) override {}
  void WakeSleepers() override {}
  std::vector<uint64_t> waits;

 private:
  uint64_t now_ = 1000;
  std::atomic<bool>& stop_;
  size_t stopAfter_;
};

TEST(AgentLoop, WaitsTheDefaultWhenTheTimerListCannotTell) {
  std::atomic<bool> stop{false};
  auto owned = std::make_unique<CountingClock>(stop, 3);
  CountingClock* clock = owned.get();
  auto previous = tl::ReplaceClock(std::move(owned));
  tl::ScopedLogCapture log;
  tl::CEventList events;
  tl::CTimerList timers;  // no timer started: TimeToExpired fails in every pass
  std::atomic<uint64_t> passes{0};
  EXPECT_TRUE(farcall::RunEventLoop(events, timers, stop, passes, "CFarcallAgent::Start"));
  EXPECT_EQ(passes.load(), 3u);
  EXPECT_EQ(clock->waits, (std::vector<uint64_t>{86400, 86400, 86400}));
  EXPECT_EQ(log.sink().Count('W', "Defaulting to 86400 ms event wait"), 3u);
  tl::ReplaceClock(std::move(previous));
}

// Two agents on one data directory would both post its reports: the second is refused, names the
// directory and the holder, and writes nothing there (its history would undo the first's).
TEST_F(AgentTest, ASecondAgentOnTheDataDirectoryIsRefusedAndLeavesItsFilesAlone) {
  ASSERT_TRUE(platform::MakeDirectories(DataDir()));
  const std::string history = "last_sequence_number:7\r\n";
  testsupport::WriteFile(DataDir() + "history", history);
  uint32_t status = 1;
  CFarcallAgent first(status, nullptr);
  ASSERT_TRUE(first.InitFarcallAgent());
  {
    CFarcallAgent second(status, nullptr);
    // Bounded: an agent let in runs its loop until stopped, and the test says so.
    std::promise<bool> started;
    std::future<bool> result = started.get_future();
    std::thread run([&] { started.set_value(second.Start()); });
    if (result.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << "the second agent was let in: it still runs after 30 s";
      second.Stop(true);
    }
    run.join();
    EXPECT_FALSE(result.get());
    EXPECT_TRUE(log_.sink().Contains('E', "The data directory " + DataDir() +
                                              " is in use by the agent of process " +
                                              std::to_string(getpid()) +
                                              "; a second agent does not start"));
    EXPECT_TRUE(log_.sink().Contains('W', "FarcallAgent initialization failed"));
  }
  EXPECT_EQ(testsupport::ReadFile(DataDir() + "history"), history);
  EXPECT_EQ(first.SequenceNumber(), 7u);
}

// The lock is the directory's own: deleting or replacing the holder's record lets no second agent
// in, and an agent whose directory is moved or replaced under it stops with one 'E' line.
TEST_F(AgentTest, TheLockCannotBeDeletedOrSwappedUnderTheAgent) {
  ASSERT_TRUE(platform::MakeDirectories(DataDir()));
  uint32_t status = 1;
  CFarcallAgent first(status, nullptr);
  ASSERT_TRUE(first.InitFarcallAgent());
  ASSERT_EQ(unlink((DataDir() + "agent.lock").c_str()), 0);
  testsupport::WriteFile(DataDir() + "agent.lock", "");
  {
    CFarcallAgent second(status, nullptr);
    EXPECT_FALSE(second.InitFarcallAgent()) << "a second agent was let in";
  }
  EXPECT_TRUE(log_.sink().Contains('E', "The data directory " + DataDir() +
                                            " is in use by the agent of process " +
                                            std::to_string(getpid()) +
                                            "; a second agent does not start"));

  // Moved aside and put back as a copy: the name now reaches a directory nobody locked.
  std::string dir = DataDir();
  dir.pop_back();
  ASSERT_EQ(rename(dir.c_str(), (dir + ".old").c_str()), 0);
  ASSERT_TRUE(platform::MakeDirectories(dir + "/outbound"));
  first.OnTimerExpired(nullptr, CFarcallAgent::kPostRetryTimerId);
  EXPECT_TRUE(first.StopRequested());
  first.OnTimerExpired(nullptr, CFarcallAgent::kPostRetryTimerId);
  EXPECT_EQ(log_.sink().Count('E', "The data directory " + DataDir() +
                                       " is no longer the directory this agent locked (moved, "
                                       "removed or replaced); the agent stops"),
            1u);
  CFarcallAgent next(status, nullptr);
  EXPECT_TRUE(next.InitFarcallAgent());
}

}  // namespace
