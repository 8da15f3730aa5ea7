// Running out of memory at the plug-in boundary: nothing leaves a boundary entry, and no pointer is
// left naming an object the exception destroyed.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "farcall/bencode/bencode_dictionary.h"
#include "farcall/farcallagent/bencode_settings.h"
#include "farcall/farcallagent/farcall_agent.h"
#include "farcall/plugin.h"
#include "tests/farcall/agent_fixture.h"
#include "tests/farcall/agent_test_peer.h"
#include "tests/support/bounded_wait.h"
#include "tests/support/failing_new.h"
#include "tests/support/https_test_server.h"
#include "tests/support/test_certs.h"

namespace {

using testsupport::AgentTest;
using testsupport::ScopedAllocationFailure;
using testsupport::ScopedEnv;

TEST(BoundaryTest, TheSettingsInserterAnswersFalseWhenMemoryRunsOut) {
  CBencodeDictionary dictionary(true);
  CBencodeSettings settings(&dictionary);
  IBencodeSettings& iface = settings;
  bool text = true, list = true, number = true;
  {
    const ScopedAllocationFailure failing(0, true);
    EXPECT_NO_THROW(text = iface.Insert("key", "value", false));
    EXPECT_NO_THROW(list = iface.Insert("list", "value", true));
    EXPECT_NO_THROW(number = iface.Insert("number", int64_t{5}));
  }
  EXPECT_FALSE(text);
  EXPECT_FALSE(list);
  EXPECT_FALSE(number);
  EXPECT_TRUE(iface.Insert("key", "value", false));  // and works again once memory is back
}

TEST_F(AgentTest, StartServiceAndStopServiceLetNothingOutWhenMemoryRunsOut) {
  auto* p = static_cast<IFarcallPlugin*>(CreatePlugin(FARCALL_FEEDBACK_INTERFACE));
  ASSERT_NE(p, nullptr);
  {
    const ScopedAllocationFailure failing(0, true);
    EXPECT_NO_THROW(EXPECT_EQ(p->StartService(), 0));
  }
  DisposePlugin(p);

  p = static_cast<IFarcallPlugin*>(CreatePlugin(FARCALL_FEEDBACK_INTERFACE));
  ASSERT_NE(p, nullptr);
  testsupport::BoundedThread service([&] { p->StartService(); });
  WaitForHorizon();
  {
    const ScopedAllocationFailure failing(0, true);
    EXPECT_NO_THROW(EXPECT_EQ(p->StopService(), 0));
  }
  EXPECT_EQ(p->StopService(), 0);  // memory is back: this one reaches the loop
  service.Join("the service thread, after its stop");
  DisposePlugin(p);
}

TEST_F(AgentTest, TheAgentsDestructorSurvivesRunningOutOfMemory) {
  uint32_t status = 1;
  auto agent = std::make_unique<CFarcallAgent>(status, nullptr);
  ASSERT_TRUE(agent->InitFarcallAgent());
  const ScopedAllocationFailure failing(0, false);  // the history save's first allocation
  agent.reset();
  EXPECT_TRUE(testsupport::AllocationFailed());
}

// The allocations of a scan fail in turn, until one fails while an uploader is current (in the
// middle of a post): after the exception no uploader may stay current, or a later Stop would
// abort a destroyed one.
struct PostWatch {
  CFarcallAgent* agent;
  bool duringAPost = false;
};

void NoteWhereItFailed(void* context) {
  auto* watch = static_cast<PostWatch*>(context);
  watch->duringAPost =
      CFarcallAgentTestPeer::CurrentUploaderFromThePostingThread(*watch->agent) != nullptr;
}

TEST_F(AgentTest, AnExceptionInTheMiddleOfAPostLeavesNoCurrentUploader) {
  ScopedEnv ca("TL_CA_FILE", testsupport::SharedTestPki().caFile);
  testsupport::HttpsTestServer server(testsupport::SharedTestPki().valid);
  ScopedEnv url("TL_FEEDBACK_URL", server.Url());
  ScopedEnv fallback("TL_FEEDBACK_FALLBACK_URL", server.Url());
  uint32_t status = 1;
  CFarcallAgent agent(status, nullptr);
  ASSERT_TRUE(CFarcallAgentTestPeer::PrepareForScan(agent, DataDir()));
  testsupport::WriteFile(DataDir() + "outbound/feedback_data1.cef", "report");
  PostWatch watch{&agent};
  for (size_t succeed = 0; succeed < 100000 && !watch.duringAPost; ++succeed) {
    bool thrown = false;
    {
      testsupport::FailAllocations(succeed, false, &NoteWhereItFailed, &watch);
      try {
        agent.ScanAndPostFile(0);
      } catch (const std::bad_alloc&) {
        thrown = true;
      }
      testsupport::DisarmAllocationFailure();
    }
    ASSERT_TRUE(testsupport::AllocationFailed()) << "the scan posted before any allocation failed";
    if (watch.duringAPost) {
      EXPECT_TRUE(thrown);
    }
  }
  ASSERT_TRUE(watch.duringAPost);
  EXPECT_EQ(CFarcallAgentTestPeer::CurrentUploader(agent), nullptr);
  CFarcallAgentTestPeer::MarkRunning(agent);
  agent.Stop();  // aborts nothing that is gone
}

// Whichever allocation of CreatePlugin fails, nothing of the half-made object stays listed as the
// process's feedback object: the next CreatePlugin, with memory back, makes one.
TEST_F(AgentTest, ACreatePluginThatRunsOutOfMemoryLeavesTheProcesssSlotFree) {
  for (size_t succeed = 0;; ++succeed) {
    Plugin* p = nullptr;
    bool failed = false;
    {
      const ScopedAllocationFailure failing(succeed, true);
      EXPECT_NO_THROW(p = CreatePlugin(FARCALL_FEEDBACK_INTERFACE));
      failed = testsupport::AllocationFailed();
    }
    if (p == nullptr) {
      Plugin* next = CreatePlugin(FARCALL_FEEDBACK_INTERFACE);
      EXPECT_NE(next, nullptr) << "after failing allocation " << succeed;
      DisposePlugin(next);
    }
    DisposePlugin(p);
    if (!failed) break;  // every allocation of CreatePlugin has failed once
  }
}

}  // namespace
