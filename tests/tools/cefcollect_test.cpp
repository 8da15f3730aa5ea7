#include "tools/cefcollect/collect_server.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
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
                     "--status", "404", "--fail-first", "3", "--decode", "--mode", "slow",
                     "--trickle-ms", "7"},
                    o, error))
      << error;
  EXPECT_EQ(o.certFile, "c.pem");
  EXPECT_EQ(o.keyFile, "k.pem");
  EXPECT_EQ(o.port, 0);
  EXPECT_EQ(o.storeDir, "out");
  EXPECT_EQ(o.status, 404);
  EXPECT_EQ(o.failFirst, 3u);
  EXPECT_TRUE(o.decode);
  EXPECT_EQ(o.mode, cefcollect::Mode::kSlow);
  EXPECT_EQ(o.trickleMs, 7u);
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
      {"--cert", "c.pem", "--key", "k.pem", "--mode", "unkind"},
      {"--cert", "c.pem", "--key", "k.pem", "--mode", "status"},  // which status?
      {"--cert", "c.pem", "--key", "k.pem", "--mode", "slow", "--trickle-ms", "60001"},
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

// A receiver on a free loopback port with the test PKI's valid certificate.
CollectOptions ReceiverOptions(const std::string& storeDir) {
  CollectOptions o;
  o.certFile = SharedTestPki().valid.certFile;
  o.keyFile = SharedTestPki().valid.keyFile;
  o.port = 0;
  o.storeDir = storeDir;
  return o;
}

struct CurlEasyFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct CurlMimeFree {
  void operator()(curl_mime* m) const { curl_mime_free(m); }
};

// What an outside sender does: libcurl with its defaults (a body without a type of its own goes
// as a form, as `curl --data-binary @file` sends it). Answers the HTTP status, 0 on no answer.
long CurlPost(int port, const std::string& body, const char* contentType, bool multipart = false) {
  std::unique_ptr<CURL, CurlEasyFree> curl(curl_easy_init());
  const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/";
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_CAINFO, SharedTestPki().caFile.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION,
                   +[](char*, size_t size, size_t count, void*) { return size * count; });
  std::unique_ptr<curl_mime, CurlMimeFree> mime;
  curl_slist* headers = nullptr;
  if (multipart) {
    mime.reset(curl_mime_init(curl.get()));
    curl_mimepart* part = curl_mime_addpart(mime.get());
    curl_mime_name(part, "data");
    curl_mime_data(part, body.data(), body.size());
    curl_easy_setopt(curl.get(), CURLOPT_MIMEPOST, mime.get());
  } else {
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    if (contentType != nullptr) headers = curl_slist_append(headers, contentType);
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers);
  }
  long status = 0;
  if (curl_easy_perform(curl.get()) == CURLE_OK) {
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  }
  curl_slist_free_all(headers);
  return status;
}

std::string Bytes(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7919) >> 3);
  return bytes;
}

// A started receiver that stores into a temporary directory.
class CefcollectReceiver : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(server.Start(error)) << error;
  }
  testsupport::TempDir store;
  std::ostringstream out;
  cefcollect::CollectServer server{ReceiverOptions(store.path()), out};
};

// Bodies are kept exactly as they came, whatever type the sender claims: a form is not parsed
// (nor capped at the form parser's 8 KiB), and a body past 1 MiB, which libcurl sends only after
// "100 Continue", arrives whole too.
TEST_F(CefcollectReceiver, StoresEveryBodyExactlyWhateverItsType) {
  struct Case {
    size_t size;
    const char* contentType;
  } const cases[] = {
      {300 * 1024, nullptr},  // curl's own application/x-www-form-urlencoded
      {300 * 1024, "Content-Type: application/octet-stream"},
      {3 * 1024 * 1024 + 5, nullptr},
      {0, nullptr},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string body = Bytes(c.size);
    EXPECT_EQ(CurlPost(server.Port(), body, c.contentType), 200) << c.size;
    char name[32];
    std::snprintf(name, sizeof name, "/post-%06d.body", ++n);
    EXPECT_TRUE(ReadFile(store.path() + name) == body) << c.size;
  }
}

// A multipart body would be stored as 0 bytes under a 200: the sender would delete what was lost.
TEST_F(CefcollectReceiver, RefusesMultipartWith415AndStoresNothing) {
  EXPECT_EQ(CurlPost(server.Port(), Bytes(20000), nullptr, true), 415);
  EXPECT_FALSE(std::filesystem::exists(store.path() + "/post-000001.body"));
  EXPECT_NE(out.str().find("answered 415"), std::string::npos) << out.str();
  // The receiver goes on taking ordinary posts.
  EXPECT_EQ(CurlPost(server.Port(), "data=x", nullptr), 200);
  EXPECT_EQ(ReadFile(store.path() + "/post-000001.body"), "data=x");
}

// The store's own cap holds whatever the type: past it the answer is 413 and nothing is kept.
TEST(CefcollectServer, ABodyPastTheCapIsRefusedWith413) {
  testsupport::TempDir store;
  std::ostringstream out;
  CollectOptions o = ReceiverOptions(store.path());
  o.maxBody = 100000;
  cefcollect::CollectServer server(o, out);
  std::string error;
  ASSERT_TRUE(server.Start(error)) << error;
  for (const char* type : {static_cast<const char*>(nullptr), "Content-Type: application/octet-stream"}) {
    EXPECT_EQ(CurlPost(server.Port(), Bytes(100001), type), 413);
  }
  EXPECT_EQ(CurlPost(server.Port(), Bytes(100000), nullptr), 200);
  EXPECT_EQ(ReadFile(store.path() + "/post-000001.body"), Bytes(100000));
  EXPECT_FALSE(std::filesystem::exists(store.path() + "/post-000002.body"));
}

// Two receivers must never share a port: the kernel would split the posts between them.
TEST(CefcollectServer, APortInUseIsRefusedWithAClearMessage) {
  std::ostringstream out;
  cefcollect::CollectServer first(ReceiverOptions(""), out);
  std::string error;
  ASSERT_TRUE(first.Start(error)) << error;
  CollectOptions o = ReceiverOptions("");
  o.port = first.Port();
  cefcollect::CollectServer second(o, out);
  EXPECT_FALSE(second.Start(error));
  EXPECT_NE(error.find("127.0.0.1:" + std::to_string(first.Port()) + " is in use"), std::string::npos)
      << error;
}

// The module posting to the receiver: the first post fails with 503, the fallback (the same
// receiver) stores it, and --decode shows the report.
class CefcollectWithAgent : public testsupport::AgentTest {};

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
  // Both servers took the post and refused it; a refused body is never stored.
  EXPECT_EQ(server.Posts(), 2u);
  EXPECT_NE(out.str().find("post 2: 13 bytes, answered 422\n"), std::string::npos)
      << out.str();
  EXPECT_TRUE(std::filesystem::is_empty(store.path()));
}

}  // namespace
