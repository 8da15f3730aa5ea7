// Runs an agent's service on a thread of its own against a temporary data root, on a virtual
// clock that freezes at a horizon so a test can look at the agent while its loop waits.
#ifndef TESTS_FARCALL_AGENT_FIXTURE_H
#define TESTS_FARCALL_AGENT_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "hostservices/applog.h"
#include "hostservices/clock.h"
#include "tests/support/temp_dir.h"

namespace testsupport {

constexpr uint64_t kAgentStartMs = 1767225600000ULL;  // 2026-01-01T00:00:00Z

class AgentTest : public ::testing::Test {
 protected:
  explicit AgentTest(uint64_t horizonSeconds = 2 * 86400)
      : env_("TL_PROGRAMDATA", root_.path()),
        clock_(kAgentStartMs, kAgentStartMs + horizonSeconds * 1000) {}

  // The data directory the agent lays itself out in.
  std::string DataDir() const {
    return root_.path() + "/Orvane/Orvane Tessalink Client/CustomerExperienceFeedback/";
  }
  void WaitForHorizon(uint64_t horizonSeconds = 2 * 86400) {
    clock_.clock().SleepUntil(kAgentStartMs + horizonSeconds * 1000);
  }

  TempDir root_;
  ScopedEnv env_;
  tl::ScopedVirtualClock clock_;
  tl::ScopedLogCapture log_;
};

}  // namespace testsupport

#endif
