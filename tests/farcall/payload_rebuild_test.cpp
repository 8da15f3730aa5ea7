// A payload rebuild that fails part-way: whatever it leaves, no report goes out without the
// identity that level 3 carries. Memory runs out at every allocation of the rebuild in turn.
#include <gtest/gtest.h>

#include <filesystem>
#include <new>
#include <string>

#include "farcall/farcallagent/farcall_agent.h"
#include "platform/text_conversion.h"
#include "tests/farcall/agent_fixture.h"
#include "tests/farcall/agent_test_peer.h"
#include "tests/farcall/report_files.h"
#include "tests/support/failing_new.h"

namespace {

class PayloadRebuildTest : public testsupport::AgentTest {};

TEST_F(PayloadRebuildTest, ARebuildThatFailsAnywhereNeverLetsAReportLeaveWithoutItsIdentity) {
  uint32_t status = 1;
  CFarcallAgent agent(status, nullptr);
  ASSERT_TRUE(agent.InitFarcallAgent());
  CFarcallAgentTestPeer::SetIdentity(agent, "udid-1", "acme", "6afe99df986365b0781f");
  const std::string outbound = platform::WideToName(agent.OutboundDirectory());
  size_t written = 0;
  for (size_t succeed = 0;; ++succeed) {
    SCOPED_TRACE("allocation " + std::to_string(succeed));
    testsupport::FailAllocations(succeed, false);
    try {
      agent.InitFarcallPayload();
    } catch (const std::bad_alloc&) {
      // Out of memory inside the rebuild: the agent is left as the failure found it.
    }
    const bool failed = testsupport::AllocationFailed();
    testsupport::DisarmAllocationFailure();

    std::filesystem::remove_all(outbound);
    std::filesystem::create_directory(outbound);
    if (agent.CreateBencodeFile(agent.OutboundDirectory() + L"feedback_data")) {
      ++written;
      const std::string report = outbound + "feedback_data" +
                                 std::to_string(agent.SequenceNumber() == 1
                                                    ? CFarcallAgent::kHighestSequenceNumber
                                                    : agent.SequenceNumber() - 1) +
                                 ".cef";
      const testsupport::Report r = testsupport::ReadReport(report);
      ASSERT_NE(r.level3, nullptr);
      for (const char* key : {"MachineId", "TLVersion", "FarcallFormatVersion", "UDID",
                              "CustomerId", "OSDetails"}) {
        BencodeType type;
        EXPECT_TRUE(r.level3->GetType(key, type)) << key;
      }
      CBencodeDictionary* details = nullptr;
      std::string locale;
      EXPECT_TRUE(r.level3->Get("OSDetails", details, false) && details->Get("OSLocale", locale));
    }
    if (!failed) break;  // the rebuild ran to its end without a failure
  }
  // The rebuilds that kept the previous payload, and the last one, let their reports out.
  EXPECT_GT(written, 1u);
}

}  // namespace
