// Runs an agent's service on a thread of its own against a temporary data root, on a virtual
// clock that freezes at a horizon so a test can look at the agent while its loop waits.
#ifndef TESTS_FARCALL_AGENT_FIXTURE_H
#define TESTS_FARCALL_AGENT_FIXTURE_H

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "farcall/bencode/bencode_list.h"
#include "farcall/farcallagent/agent_policy.h"
#include "farcall/farcallagent/farcall_agent.h"

#include "hostservices/applog.h"
#include "hostservices/clock.h"
#include "platform/text_conversion.h"
#include "tests/support/bounded_wait.h"
#include "tests/support/temp_dir.h"

namespace testsupport {

constexpr uint64_t kAgentStartMs = 1767225600000ULL;  // 2026-01-01T00:00:00Z

// The host's settings callback as the plug-in gives it to the agent, without a plug-in. Set it
// before the agent's service starts.
class FixedModuleSettings : public IModuleSettingsSource {
 public:
  explicit FixedModuleSettings(ISettingsCallback* callback = nullptr) : callback_(callback) {}
  ISettingsCallback* SettingsCallback() const override { return callback_; }
  void Set(ISettingsCallback* callback) { callback_ = callback; }

 private:
  ISettingsCallback* callback_;
};

// The agent's data directory under the data root `root` (TL_PROGRAMDATA), ending in '/'.
inline std::string DataDirectoryUnder(const std::string& root) {
  return root + "/" + platform::WideToName(farcall::kDataDirectoryUnderCommonAppData);
}

class AgentTest : public ::testing::Test {
 protected:
  // The virtual clock starts at `startMs` and stops `horizonSeconds` later.
  explicit AgentTest(uint64_t horizonSeconds = 2 * 86400, uint64_t startMs = kAgentStartMs)
      : startMs_(startMs),
        env_("TL_PROGRAMDATA", root_.path()),
        // Nothing listens there: a report's post fails at once and never leaves the machine.
        server_("TL_FEEDBACK_URL", std::string(kClosedServer)),
        fallback_("TL_FEEDBACK_FALLBACK_URL", std::string(kClosedServer)),
        clock_(startMs, startMs + horizonSeconds * 1000) {}

  // The data directory the agent lays itself out in.
  std::string DataDir() const {
    return DataDirectoryUnder(root_.path());
  }
  void WaitForHorizon(uint64_t horizonSeconds = 2 * 86400) {
    // Bounded in real time: an agent that hangs before the horizon fails the test, named.
    const uint64_t horizonMs = startMs_ + horizonSeconds * 1000;
    PollWithin([&] { return clock_.clock().NowMs() >= horizonMs; },
               "the agent's run to its clock's horizon");
  }

  static constexpr const char* kClosedServer = "https://127.0.0.1:9";

  const uint64_t startMs_;
  TempDir root_;
  ScopedEnv env_;
  ScopedEnv server_;
  ScopedEnv fallback_;
  tl::ScopedVirtualClock clock_;
  tl::ScopedLogCapture log_;
};

// Moves the virtual clock on to `ms` (never back), on this thread.
inline void AdvanceClockTo(uint64_t ms) {
  std::mutex mutex;
  std::condition_variable never;
  std::unique_lock<std::mutex> lock(mutex);
  tl::CurrentClock().WaitUntil(lock, never, ms, [] { return false; });
}

// The two times of the payload's level 2: the period its next report covers begins at `first`.
inline std::pair<int64_t, int64_t> PayloadPeriod(CFarcallAgent& agent) {
  std::pair<int64_t, int64_t> period{-1, -1};
  CBencodeList& payload = agent.Payload();
  if (payload.Count() != 4 || payload[3]->Type() != BencodeType::List) return period;
  auto& level2 = static_cast<CBencodeList&>(*payload[3]);
  if (level2.Count() != 3) return period;
  level2[0]->Get(period.first);
  level2[1]->Get(period.second);
  return period;
}

}  // namespace testsupport

#endif
