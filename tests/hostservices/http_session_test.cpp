#include "hostservices/http_session.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/bounded_wait.h"
#include "tests/support/connect_proxy.h"
#include "tests/support/https_test_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_certs.h"

namespace {

using testsupport::HttpsTestServer;
using testsupport::ScopedEnv;
using testsupport::SharedTestPki;

std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// A session with the transport's own checks only (no certificate callback).
std::unique_ptr<tl::CHttpSessionCurl> MakeSession(uint16_t port = 443) {
  uint32_t status = 1;
  auto session = std::make_unique<tl::CHttpSessionCurl>(
      status, L"", L"", std::vector<std::wstring>{}, L"", L"", L"", L"Tessalink", port, true, true,
      tl::kTrustModeStore, L"", nullptr, nullptr, 16384, nullptr, nullptr);
  EXPECT_EQ(status, 0u);
  return session;
}

struct Sent {
  uint32_t code;
  uint32_t detail;
};

Sent Send(tl::IHttpSession& session, const std::string& url, const std::string& body) {
  Sent s{session.OpenRequest(Wide(url), 0xF, nullptr, tl::kVerbPost), 0};
  if (s.code != 0) return s;
  session.SetDownloadToBuffer(true);
  s.code = session.SendRequest(s.detail, true, body.data(), static_cast<uint32_t>(body.size()),
                               nullptr, 0);
  return s;
}

class HttpSessionTest : public ::testing::Test {
 protected:
  ScopedEnv ca_{"TL_CA_FILE", SharedTestPki().caFile};
};

TEST_F(HttpSessionTest, PostsTheBodyAndBuffersTheAnswer) {
  HttpsTestServer server(SharedTestPki().valid);
  server.Answer(201, "stored");
  auto session = MakeSession();
  const std::string body("data=\r\n\0\x1a", 9);
  ASSERT_EQ(Send(*session, server.Url(), body).code, 0u);
  uint32_t status = 0;
  EXPECT_EQ(session->GetStatusCode(status), 0u);
  EXPECT_EQ(status, 201u);
  uint32_t flags = 0;
  uint64_t length = 0;
  EXPECT_EQ(session->GetContentLength(flags, length), 0u);
  EXPECT_EQ(length, 6u);
  char buffer[4];
  uint32_t read = 0;
  std::string answer;
  do {
    ASSERT_EQ(session->ReadFile(buffer, sizeof buffer, read), 0u);
    answer.append(buffer, read);
  } while (read != 0);
  EXPECT_EQ(answer, "stored");
  EXPECT_EQ(server.Bodies(), std::vector<std::string>{body});
  session->CloseRequest();
  EXPECT_EQ(session->ReadFile(buffer, sizeof buffer, read), tl::kHttpErrNoRequest);
}

uint32_t AcceptEverything(void*, x509_store_ctx_st*, tl::eCertContextID, const std::wstring&,
                          tl::HTTP_CERT_TRUST_MODE, const std::wstring&, uint32_t&) {
  return 0;
}

// Neither leaving the callback out nor a callback that accepts everything lets a bad server in.
TEST_F(HttpSessionTest, TheTransportsOwnChecksStandWhateverTheCallbackSays) {
  const testsupport::TestPki& pki = SharedTestPki();
  for (tl::ServerCertVerifyCallback callback : {tl::ServerCertVerifyCallback(nullptr), &AcceptEverything}) {
    const std::pair<const testsupport::TestCertificate*, const char*> cases[] = {
        {&pki.expired, "127.0.0.1"}, {&pki.notYetValid, "127.0.0.1"}, {&pki.wrongHost, "127.0.0.1"},
        {&pki.selfSigned, "127.0.0.1"}, {&pki.otherCa, "127.0.0.1"},
        // The name is in the subject's common name only: never matched there.
        {&pki.noSan, "localhost"},
    };
    for (const auto& [bad, host] : cases) {
      HttpsTestServer server(*bad);
      uint32_t status = 1;
      tl::CHttpSessionCurl session(status, L"", L"", {}, L"", L"", L"", L"Tessalink", 443, true,
                                   true, tl::kTrustModeStore, L"", nullptr, callback, 16384,
                                   nullptr, nullptr);
      ASSERT_EQ(status, 0u);
      EXPECT_EQ(Send(session, server.Url(host), "data=x").code, tl::kHttpErrTls) << bad->certFile;
      EXPECT_EQ(server.Requests(), 0u) << bad->certFile;
    }
  }
}

TEST_F(HttpSessionTest, APortInTheUrlWinsAndTheSessionPortServesUrlsWithoutOne) {
  HttpsTestServer server(SharedTestPki().valid);
  auto withPort = MakeSession(1);  // port 1 would fail: the URL's own port is used
  EXPECT_EQ(Send(*withPort, server.Url(), "a").code, 0u);
  auto withoutPort = MakeSession(static_cast<uint16_t>(server.port()));
  EXPECT_EQ(Send(*withoutPort, "https://127.0.0.1", "b").code, 0u);
  EXPECT_EQ(server.Bodies(), (std::vector<std::string>{"a", "b"}));
}

TEST_F(HttpSessionTest, OnlyHttpsUrlsAreOpened) {
  auto session = MakeSession();
  for (const char* url : {"http://127.0.0.1:1/", "ftp://127.0.0.1/", "127.0.0.1", "https://"}) {
    EXPECT_EQ(session->OpenRequest(Wide(url), 0xF, nullptr, tl::kVerbPost), tl::kHttpErrBadUrl) << url;
  }
}

TEST_F(HttpSessionTest, OptionsThatWouldWeakenTheSessionAreRefused) {
  uint32_t status = 0;
  tl::CHttpSessionCurl plain(status, L"", L"", {}, L"", L"", L"", L"", 443, false, true,
                             tl::kTrustModeStore, L"", nullptr, nullptr, 16384, nullptr, nullptr);
  EXPECT_EQ(status, tl::kHttpErrNotSupported);
  tl::CHttpSessionCurl otherMode(status, L"", L"", {}, L"", L"", L"", L"", 443, true, true,
                                 static_cast<tl::HTTP_CERT_TRUST_MODE>(1), L"", nullptr, nullptr,
                                 16384, nullptr, nullptr);
  EXPECT_EQ(status, tl::kHttpErrNotSupported);
}

TEST_F(HttpSessionTest, ATransferThatStallsFailsAfterTheStallTime) {
  ScopedEnv stall("TL_HTTP_STALL_TIMEOUT_MS", "300");
  HttpsTestServer server(SharedTestPki().valid);
  server.HoldRequests();
  auto session = MakeSession();
  const Sent s = Send(*session, server.Url(), "data=x");
  EXPECT_EQ(s.code, tl::kHttpErrStalled);
  EXPECT_EQ(server.Requests(), 1u);
}

TEST_F(HttpSessionTest, AHandshakeThatNeverCompletesFailsAfterTheConnectTime) {
  ScopedEnv connect("TL_HTTP_CONNECT_TIMEOUT_MS", "300");
  testsupport::SilentListener listener;
  auto session = MakeSession();
  EXPECT_EQ(Send(*session, listener.Url(), "data=x").code, tl::kHttpErrConnectTimeout);
}

TEST_F(HttpSessionTest, CloseRequestFromAnotherThreadEndsABlockedSend) {
  // Timeouts far beyond the test's own limit: only the close can end this send in time.
  ScopedEnv stall("TL_HTTP_STALL_TIMEOUT_MS", "600000");
  HttpsTestServer server(SharedTestPki().valid);
  server.HoldRequests();
  auto session = MakeSession();
  auto sending = std::async(std::launch::async, [&] { return Send(*session, server.Url(), "data=x"); });
  server.WaitForRequests(1);
  session->CloseRequest();
  EXPECT_EQ(testsupport::GetWithin(sending, "the send that the close ends").code,
            tl::kHttpErrCancelled);
}

TEST_F(HttpSessionTest, AResetInTheMiddleOfTheBodyFails) {
  testsupport::ResetTlsServer server(SharedTestPki().valid, 64 * 1024);
  auto session = MakeSession();
  const Sent s = Send(*session, server.Url(), std::string(4 * 1024 * 1024, 'r'));
  EXPECT_TRUE(s.code == tl::kHttpErrSend || s.code == tl::kHttpErrReceive) << std::hex << s.code;
  EXPECT_EQ(server.Resets(), 1u);
}

// The test server binds without SO_REUSEPORT, so no other socket can share its port and take
// some of its connections.
TEST(HttpsTestServerPort, NoOtherSocketCanBindIt) {
  HttpsTestServer server(SharedTestPki().valid);
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  const int yes = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(server.port()));
  EXPECT_NE(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(errno, EADDRINUSE);
  close(fd);
}

// Bodies the session reads back: the answer's status and as much of its body as was kept.
std::string Answer(tl::IHttpSession& session) {
  std::string answer;
  char buffer[65536];
  uint32_t read = 0;
  while (session.ReadFile(buffer, sizeof buffer, read) == 0 && read != 0) answer.append(buffer, read);
  return answer;
}

uint32_t Status(tl::IHttpSession& session) {
  uint32_t status = 0;
  session.GetStatusCode(status);
  return status;
}

// The request carries no type of its own (libcurl's default would call the bytes a form) and no
// "Expect: 100-continue" (the body goes at once, even past 1 MiB where libcurl would wait).
TEST_F(HttpSessionTest, TheRequestCarriesOnlyTheHeadersItNeeds) {
  testsupport::ScriptedTlsServer server(SharedTestPki().valid,
                                        {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", 0, {}, "", false});
  auto session = MakeSession();
  const std::string body(2 * 1024 * 1024, 'b');
  ASSERT_EQ(Send(*session, server.Url() + "/feedback", body).code, 0u);
  const auto heads = server.RequestHeads();
  ASSERT_EQ(heads.size(), 1u);
  std::vector<std::string> lines;
  for (size_t at = 0, end = 0; at <= heads[0].size(); at = end + 2) {
    end = std::min(heads[0].find("\r\n", at), heads[0].size());
    lines.push_back(heads[0].substr(at, end - at));
  }
  const std::string host = server.Url().substr(8);
  EXPECT_EQ(lines, (std::vector<std::string>{"POST /feedback HTTP/1.1", "Host: " + host,
                                             "User-Agent: Tessalink", "Accept: */*",
                                             "Content-Length: " + std::to_string(body.size())}));
}

// The kept answer stops at its cap, and so does the reading: a server that streams for ever
// cannot hold the post.
TEST_F(HttpSessionTest, AnEndlessAnswerIsCutOffWhereTheKeptAnswerEnds) {
  testsupport::ScriptedTlsServer server(
      SharedTestPki().valid,
      {"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n", 0, {}, std::string(65536, 'e'), false});
  auto session = MakeSession();
  EXPECT_EQ(Send(*session, server.Url(), "data=x").code, tl::kHttpErrResponseTooLarge);
  EXPECT_EQ(Status(*session), 200u);
  EXPECT_EQ(Answer(*session), std::string(tl::kHttpMaxBufferedResponse, 'e'));
  session->CloseRequest();
  EXPECT_LT(server.BytesWritten(), 16u * 1024 * 1024);
}

// Every byte that arrives, status line and headers included, shows the server is still there.
TEST_F(HttpSessionTest, AnAnswerTrickledAByteAtATimeIsNoStall) {
  ScopedEnv stall("TL_HTTP_STALL_TIMEOUT_MS", "300");
  testsupport::ScriptedTlsServer server(
      SharedTestPki().valid,
      {"HTTP/1.1 201 Created, one byte at a time\r\nContent-Length: 2\r\n\r\nok", 1,
       std::chrono::milliseconds(20), "", false});
  auto session = MakeSession();
  EXPECT_EQ(Send(*session, server.Url(), "data=x").code, 0u);
  EXPECT_EQ(Status(*session), 201u);
  EXPECT_EQ(Answer(*session), "ok");
}

// A server that keeps sending, slowly enough to stay under every cap, still ends at the deadline.
TEST_F(HttpSessionTest, AnAnswerThatNeverEndsIsCutOffAtTheDeadline) {
  ScopedEnv stall("TL_HTTP_STALL_TIMEOUT_MS", "300");
  ScopedEnv deadline("TL_HTTP_DEADLINE_MS", "1000");
  testsupport::ScriptedTlsServer server(
      SharedTestPki().valid,
      {"HTTP/1.1 200 OK\r\n", 1, std::chrono::milliseconds(20), "X-Still-Here: yes\r\n", false});
  auto session = MakeSession();
  EXPECT_EQ(Send(*session, server.Url(), "data=x").code, tl::kHttpErrDeadline);
}

// An empty proxy setting is the system's: https_proxy / HTTPS_PROXY, with no_proxy passing it by.
// Through the tunnel the server's certificate is checked as ever.
TEST_F(HttpSessionTest, AnEmptyProxySettingTakesTheEnvironmentsProxy) {
  const testsupport::TestPki& pki = SharedTestPki();
  HttpsTestServer server(pki.valid);
  HttpsTestServer wrongHost(pki.wrongHost);
  testsupport::ConnectProxy proxy;
  ScopedEnv lower("https_proxy", proxy.Url());
  ScopedEnv upper("HTTPS_PROXY", proxy.Url());
  ScopedEnv noProxyLower("no_proxy", std::nullopt);
  ScopedEnv noProxyUpper("NO_PROXY", std::nullopt);

  auto session = MakeSession();
  EXPECT_EQ(Send(*session, server.Url(), "data=tunnelled").code, 0u);
  EXPECT_EQ(Send(*session, wrongHost.Url(), "data=refused").code, tl::kHttpErrTls);
  const std::string target = server.Url().substr(8), refused = wrongHost.Url().substr(8);
  EXPECT_EQ(proxy.Tunnels(), (std::vector<std::string>{target, refused}));
  EXPECT_EQ(server.Bodies(), std::vector<std::string>{"data=tunnelled"});
  EXPECT_EQ(wrongHost.Requests(), 0u);

  ScopedEnv bypass("no_proxy", "127.0.0.1");
  EXPECT_EQ(Send(*session, server.Url(), "data=direct").code, 0u);
  EXPECT_EQ(proxy.Tunnels().size(), 2u);
  EXPECT_EQ(server.Bodies(), (std::vector<std::string>{"data=tunnelled", "data=direct"}));
}

// A session whose certificate callback accepts every certificate the transport trusts and counts
// the checks: one for each new connection.
std::unique_ptr<tl::CHttpSessionCurl> MakeCheckCountingSession(int& checks) {
  uint32_t status = 1;
  auto session = std::make_unique<tl::CHttpSessionCurl>(
      status, L"", L"", std::vector<std::wstring>{}, L"", L"", L"", L"Tessalink", 443, true, true,
      tl::kTrustModeStore, L"", &checks,
      [](void* context, x509_store_ctx_st*, tl::eCertContextID, const std::wstring&,
         tl::HTTP_CERT_TRUST_MODE, const std::wstring&, uint32_t&) -> uint32_t {
        ++*static_cast<int*>(context);
        return 0;
      },
      16384, nullptr, nullptr);
  EXPECT_EQ(status, 0u);
  return session;
}

// The requests of one session share its connection while the server keeps it, and open a new
// one (with a full handshake) when the server closed it between two: each body arrives once and
// each answer is its own.
TEST_F(HttpSessionTest, RequestsOfOneSessionShareItsConnectionOrOpenANewOne) {
  HttpsTestServer keeping(SharedTestPki().valid);
  // One request a connection, then it closes, saying so in its answer or silently (which races
  // the next request: it breaks on the dead connection and goes again on a new one). The bodies
  // are far more than the two sockets' buffers hold, so a request that meets the dead connection
  // is still sending when the reset comes: its server cannot have it, and it may go again.
  testsupport::ScriptedTlsServer closing(
      SharedTestPki().valid,
      {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok", 0, {}, "", false});
  testsupport::ScriptedTlsServer silent(
      SharedTestPki().valid, {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 0, {}, "", false});
  const struct {
    std::string url;
    int handshakes;  // each checks the certificate through the callback
  } cases[] = {{keeping.Url(), 1}, {closing.Url(), 3}, {silent.Url(), 3}};
  for (const auto& [url, handshakes] : cases) {
    int checks = 0;
    auto counted = MakeCheckCountingSession(checks);
    tl::CHttpSessionCurl& session = *counted;
    for (int i = 0; i < 3; ++i) {
      const std::string body = "data=" + std::to_string(i) + std::string(8 * 1024 * 1024, 'k');
      EXPECT_EQ(Send(session, url, body).code, 0u) << url << " " << i;
      EXPECT_EQ(Status(session), 200u);
      EXPECT_TRUE(session.BodyAcknowledged());
      EXPECT_EQ(Answer(session), "ok");
    }
    EXPECT_EQ(checks, handshakes) << url;
  }
  EXPECT_EQ(keeping.Requests(), 3u);
  EXPECT_EQ(closing.RequestHeads().size(), 3u);
  EXPECT_EQ(silent.RequestHeads().size(), 3u);
}

// A server may end a kept connection silently just as the next request goes out. A request that
// broke while sending on a kept connection, before any answer and before the server could have
// the whole body, goes once more on a fresh connection, with a full handshake (the callback checks
// the certificate again). One the server may have whole is never sent twice, and the fresh
// connection is the last try.
TEST_F(HttpSessionTest, ARequestCutOffOnAKeptConnectionGoesOnceMoreOnAFreshOneOnlyIfTheServerLacksIt) {
  using testsupport::RequestFate;
  // Far more than the two sockets' buffers hold: the client is still sending when the reset comes.
  const std::string large = "data=" + std::string(8 * 1024 * 1024, 'L');
  const struct {
    const char* what;
    std::vector<std::vector<RequestFate>> plan;
    bool delivered;               // the second request
    size_t heads;                 // requests the server saw begin
    size_t connections;
    std::vector<std::string> bodies;  // received whole
  } cases[] = {
      {"reset at the second head", {{RequestFate::kAnswer, RequestFate::kResetAtHead}, {RequestFate::kAnswer}},
       true, 3, 2, {"data=first", large}},
      {"reset after the second body", {{RequestFate::kAnswer, RequestFate::kResetAfterBody}, {RequestFate::kAnswer}},
       false, 2, 1, {"data=first", large}},
      {"reset on the fresh connection too", {{RequestFate::kAnswer, RequestFate::kResetAtHead}, {RequestFate::kResetAtHead}},
       false, 3, 2, {"data=first"}},
  };
  for (const auto& c : cases) {
    testsupport::KeepingTlsServer server(SharedTestPki().valid, c.plan);
    int checks = 0;
    auto counted = MakeCheckCountingSession(checks);
    tl::CHttpSessionCurl& session = *counted;
    ASSERT_EQ(Send(session, server.Url(), "data=first").code, 0u) << c.what;
    const uint32_t code = Send(session, server.Url(), large).code;
    if (c.delivered) {
      EXPECT_EQ(code, 0u) << c.what << ": " << session.LastFailureReason();
      EXPECT_EQ(Status(session), 200u) << c.what;
    } else {
      EXPECT_TRUE(code == tl::kHttpErrSend || code == tl::kHttpErrReceive) << c.what << std::hex << code;
      EXPECT_NE(session.LastFailureReason(), "") << c.what;
    }
    EXPECT_EQ(server.Heads(), c.heads) << c.what;
    EXPECT_EQ(server.Connections(), c.connections) << c.what;
    // Every connection, the fresh one included, had its certificate checked.
    EXPECT_EQ(static_cast<size_t>(checks), c.connections) << c.what;
    const auto bodies = server.Bodies();
    EXPECT_TRUE(bodies == c.bodies) << c.what << ": " << bodies.size() << " bodies";
  }
}

// A server that reads the whole body of a kept connection's second request and then ends the
// connection unanswered (a reset at once, or a clean close) may have acted on it: whatever the
// client's TCP has seen acknowledged by then, the request is not sent again, by the session or by
// libcurl. The post fails and the server received the body once.
TEST_F(HttpSessionTest, ARequestWhoseWholeBodyLeftIsNeverSentAgainOnAFreshConnection) {
  using testsupport::RequestFate;
  for (const size_t size : {size_t{2048}, size_t{300 * 1024}}) {
    for (const RequestFate fate : {RequestFate::kDropAfterBody, RequestFate::kCloseAfterBody}) {
      const std::string what = std::to_string(size) + (fate == RequestFate::kDropAfterBody ? " reset" : " close");
      const std::string body = "data=" + std::string(size, 'r');
      for (int run = 0; run < 4; ++run) {
        testsupport::KeepingTlsServer server(SharedTestPki().valid,
                                             {{RequestFate::kAnswer, fate}, {RequestFate::kAnswer}});
        auto session = MakeSession();
        ASSERT_EQ(Send(*session, server.Url(), "data=first").code, 0u) << what;
        const uint32_t code = Send(*session, server.Url(), body).code;
        EXPECT_NE(code, 0u) << what;
        EXPECT_TRUE(session->BodyLeft()) << what;
        EXPECT_EQ(server.Connections(), 1u) << what << " run " << run;
        EXPECT_EQ(server.Bodies().size(), 2u) << what << " run " << run;
      }
    }
  }
}

// A failing proxy is named as the proxy (its origin, never its user or password); a server that
// fails behind a working proxy, or that no_proxy sends past it, is not blamed on it.
TEST_F(HttpSessionTest, AFailureOfTheProxyIsNamedAsTheProxys) {
  testsupport::ConnectProxy proxy;
  std::string closed, closedProxy;
  {
    // Two ports, free again once the listeners are gone.
    testsupport::SilentListener server, other;
    closed = server.Url().substr(8);
    closedProxy = "http://" + other.Url().substr(8);
  }
  const std::string withLogin = "http://user:secret@" + closedProxy.substr(7);
  ScopedEnv upper("HTTPS_PROXY", std::nullopt);
  ScopedEnv noProxyUpper("NO_PROXY", std::nullopt);
  struct Case {
    std::string proxy;
    const char* noProxy;
    std::string expected;  // empty: the proxy is not named
  } const cases[] = {
      {closedProxy, nullptr, "the proxy " + closedProxy + " could not be reached: "},
      {withLogin, nullptr, "the proxy " + closedProxy + " could not be reached: "},
      {proxy.Url(), nullptr, "the proxy " + proxy.Url() + " refused the tunnel with HTTP status 502: "},
      {closedProxy, "127.0.0.1", ""},
  };
  for (const Case& c : cases) {
    ScopedEnv lower("https_proxy", c.proxy);
    ScopedEnv noProxy("no_proxy", c.noProxy ? std::optional<std::string>(c.noProxy) : std::nullopt);
    auto session = MakeSession();
    EXPECT_NE(Send(*session, "https://" + closed, "data=x").code, 0u) << c.proxy;
    const std::string reason = session->LastFailureReason();
    if (c.expected.empty()) {
      EXPECT_EQ(reason.find("proxy"), std::string::npos) << reason;
    } else {
      EXPECT_EQ(reason.rfind(c.expected, 0), 0u) << reason;
    }
    EXPECT_EQ(reason.find("secret"), std::string::npos) << reason;
  }
}

// The CA file is read at each handshake, so a failure names the file of that handshake, not the
// one set when the session was made.
TEST_F(HttpSessionTest, ATrustStoreThatCannotBeBuiltIsNamedByTheFileTried) {
  HttpsTestServer server(SharedTestPki().valid);
  auto session = MakeSession();
  testsupport::TempDir dir;
  const std::string missing = dir.File("missing.pem");
  ScopedEnv ca("TL_CA_FILE", missing);
  EXPECT_NE(Send(*session, server.Url(), "data=x").code, 0u);
  const std::string reason = session->LastFailureReason();
  EXPECT_EQ(reason.rfind("error setting certificate file: " + missing + " ", 0), 0u) << reason;
  EXPECT_EQ(server.Requests(), 0u);
}

// Runs `run` on a thread of its own in a new network namespace whose loopback is a slow link
// (`rate`, in tc's notation; one segment a packet, so that the bytes flow evenly), where the
// kernel holds much of what the sender handed it. Empty, or why the machine does not
// allow it.
std::string RunOverASlowLoopback(const std::string& rate, const std::function<void()>& run) {
  std::string why;
  testsupport::BoundedThread([&] {
    if (unshare(CLONE_NEWNET) != 0) {
      why = std::string("no network namespace: ") + std::strerror(errno);
      return;
    }
    // Packets under 256 bytes (acknowledgements) pass at once, as on a link whose two
    // directions have queues of their own; the rest share the slow class.
    const std::string setUp =
        "PATH=\"$PATH:/usr/sbin:/sbin\"; ip link set lo up mtu 1500 gso_max_size 1500 "
        "gso_max_segs 1 && tc qdisc add dev lo root handle 1: htb default 2 && "
        "tc class add dev lo parent 1: classid 1:1 htb rate 10gbit quantum 60000 && "
        "tc class add dev lo parent 1: classid 1:2 htb rate " + rate + " ceil " + rate +
        " burst 4kb cburst 4kb quantum 1514 && tc filter add dev lo parent 1: protocol ip prio 1 "
        "u32 match u16 0 0xff00 at 2 flowid 1:1";
    if (std::system(setUp.c_str()) != 0) {
      why = "ip or tc could not set up the slow loopback";
      return;
    }
    run();
  }).Join("the run over the slow loopback");
  return why;
}

// At 64 kbit/s the kernel takes a 64 KiB body at once and needs some 8 s to deliver it: the stall
// time counts what the server acknowledged, and the deadline bounds only the answer, so a body
// that keeps moving arrives, once, however slow its link.
TEST_F(HttpSessionTest, ABodyThatKeepsMovingOverASlowLinkIsNeitherStalledNorCutOff) {
  ScopedEnv stall("TL_HTTP_STALL_TIMEOUT_MS", "1500");
  ScopedEnv deadline("TL_HTTP_DEADLINE_MS", "1000");
  const std::string body = "data=" + std::string(64 * 1024, 's');
  const std::string why = RunOverASlowLoopback("64kbit", [&] {
    HttpsTestServer server(SharedTestPki().valid);
    auto session = MakeSession();
    const Sent s = Send(*session, server.Url(), body);
    EXPECT_EQ(s.code, 0u) << session->LastFailureReason();
    EXPECT_EQ(Status(*session), 200u);
    EXPECT_TRUE(session->BodyAcknowledged());
    const auto bodies = server.Bodies();
    EXPECT_TRUE(bodies.size() == 1 && bodies[0] == body) << bodies.size() << " bodies";
  });
  if (!why.empty()) GTEST_SKIP() << "slow-link case skipped: " << why;
}

}  // namespace
