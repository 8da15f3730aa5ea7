#include "tools/cefcollect/collect_server.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "farcall/farcallagent/farcall_agent.h"
#include "platform/text_conversion.h"
#include "tests/farcall/agent_fixture.h"
#include "tests/farcall/agent_test_peer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_certs.h"

namespace {

using cefcollect::CollectOptions;
using testsupport::ReadFile;
using testsupport::ScopedEnv;
using testsupport::SharedTestPki;
using testsupport::WriteFile;

bool Parse(std::vector<const char*> args, CollectOptions& options, std::string& error) {
  return cefcollect::ParseCollectArgs(static_cast<int>(args.size()), args.data(), options, error);
}

TEST(CefcollectArgs, TakesEveryOption) {
  CollectOptions o;
  std::string error;
  ASSERT_TRUE(Parse({"--cert", "c.pem", "--key", "k.pem", "--port", "0", "--store", "out",
                     "--status", "404", "--fail-first", "3", "--decode"},
                    o, error))
      << error;
  EXPECT_EQ(o.certFile, "c.pem");
  EXPECT_EQ(o.keyFile, "k.pem");
  EXPECT_EQ(o.port, 0);
  EXPECT_EQ(o.storeDir, "out");
  EXPECT_EQ(o.status, 404);
  EXPECT_EQ(o.failFirst, 3u);
  EXPECT_TRUE(o.decode);
}

TEST(CefcollectArgs, RefusesWhatItCannotUseWithAReason) {
  const std::vector<std::vector<const char*>> bad = {
      {"--key", "k.pem"},
      {"--cert", "c.pem"},
      {"--cert", "c.pem", "--key", "k.pem", "--port", "65536"},
      {"--cert", "c.pem", "--key", "k.pem", "--port", "80x"},
      {"--cert", "c.pem", "--key", "k.pem", "--status", "99"},
      {"--cert", "c.pem", "--key", "k.pem", "--fail-first", "-1"},
      {"--cert", "c.pem", "--key", "k.pem", "--store"},
      {"--cert", "c.pem", "--key", "k.pem", "--bind", "0.0.0.0"},
  };
  for (const auto& args : bad) {
    CollectOptions o;
    std::string error;
    EXPECT_FALSE(Parse(args, o, error)) << args.back();
    EXPECT_FALSE(error.empty()) << args.back();
  }
}

TEST(CefcollectServer, ABadCertificateFileIsReported) {
  CollectOptions o;
  o.certFile = "/nonexistent/cert.pem";
  o.keyFile = "/nonexistent/key.pem";
  o.port = 0;
  std::ostringstream out;
  cefcollect::CollectServer server(o, out);
  std::string error;
  EXPECT_FALSE(server.Start(error));
  EXPECT_NE(error.find("/nonexistent/cert.pem"), std::string::npos);
}

// The module posting to the receiver: the first post fails with 503, the fallback (the same
// receiver) stores it, and --decode shows the report.
class CefcollectWithAgent : public testsupport::AgentTest {
 protected:
  // A receiver on a free loopback port with the test PKI's valid certificate.
  static CollectOptions ReceiverOptions(const std::string& storeDir) {
    CollectOptions o;
    o.certFile = SharedTestPki().valid.certFile;
    o.keyFile = SharedTestPki().valid.keyFile;
    o.port = 0;
    o.storeDir = storeDir;
    return o;
  }
};

TEST_F(CefcollectWithAgent, StoresWhatTheModulePostsAfterTheFailingFirstPosts) {
  testsupport::TempDir store;
  CollectOptions o = ReceiverOptions(store.path());
  o.failFirst = 1;
  o.decode = true;
  std::ostringstream out;
  cefcollect::CollectServer server(o, out);
  std::string error;
  ASSERT_TRUE(server.Start(error)) << error;
  const std::string url = "https://127.0.0.1:" + std::to_string(server.Port());

  ScopedEnv ca("TL_CA_FILE", SharedTestPki().caFile);
  ScopedEnv feedback("TL_FEEDBACK_URL", url);
  ScopedEnv fallback("TL_FEEDBACK_FALLBACK_URL", "https://localhost:" + std::to_string(server.Port()));
  uint32_t status = 1;
  CFarcallAgent agent(status, nullptr);
  ASSERT_TRUE(CFarcallAgentTestPeer::PrepareForScan(agent, DataDir()));
  const std::string report = "d4:Namei7ee";
  WriteFile(DataDir() + "outbound/feedback_data1.cef", report);
  EXPECT_TRUE(agent.ScanAndPostFile(1800));
  server.Stop();

  EXPECT_EQ(server.Posts(), 2u);
  EXPECT_EQ(ReadFile(store.path() + "/post-000001.body"), "data=" + report);
  const std::string printed = out.str();
  EXPECT_NE(printed.find("post 1: 16 bytes, answered 503"), std::string::npos) << printed;
  EXPECT_NE(printed.find("post 2: 16 bytes, answered 200, stored as"), std::string::npos) << printed;
  EXPECT_NE(printed.find("\"Name\""), std::string::npos) << printed;
}

TEST_F(CefcollectWithAgent, AStatusOfTheReceiverReachesTheModule) {
  testsupport::TempDir store;
  CollectOptions o = ReceiverOptions(store.path());
  o.status = 422;
  std::ostringstream out;
  cefcollect::CollectServer server(o, out);
  std::string error;
  ASSERT_TRUE(server.Start(error)) << error;
  const std::string url = "https://127.0.0.1:" + std::to_string(server.Port());
  ScopedEnv ca("TL_CA_FILE", SharedTestPki().caFile);
  ScopedEnv feedback("TL_FEEDBACK_URL", url);
  ScopedEnv fallback("TL_FEEDBACK_FALLBACK_URL", url);
  uint32_t status = 1;
  CFarcallAgent agent(status, nullptr);
  ASSERT_TRUE(CFarcallAgentTestPeer::PrepareForScan(agent, DataDir()));
  WriteFile(DataDir() + "outbound/feedback_data1.cef", "d1:ai1ee");
  EXPECT_TRUE(agent.ScanAndPostFile(1800));
  EXPECT_EQ(ReadFile(DataDir() + "rejected/feedback_data1.cef"), "d1:ai1ee");
  EXPECT_FALSE(platform::IsDirectory(store.path() + "/post-000001.body"));
}

}  // namespace
