#include "farcall/fileuploader/file_uploader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hostservices/applog.h"
#include "hostservices/cert_helper.h"
#include "tests/support/https_test_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_certs.h"

namespace {

using testsupport::HttpsTestServer;
using testsupport::ScopedEnv;
using testsupport::SharedTestPki;
using testsupport::TestCertificate;

// A session that plays back a scripted answer, for the uploader's own logic.
class ScriptedSession : public tl::IHttpSession {
 public:
  uint32_t openCode = 0;
  uint32_t sendCode = 0;
  uint32_t sendDetail = 0;
  uint32_t status = 200;
  uint32_t lengthCode = 0;
  uint64_t declaredLength = 0;
  std::vector<std::string> chunks;
  int closes = 0;
  std::string sentBody;

  uint32_t OpenRequest(const std::wstring&, uint32_t, void*, tl::HTTP_SESSION_VERB) override {
    return openCode;
  }
  uint32_t CloseRequest() override {
    ++closes;
    return 0;
  }
  uint32_t SetRequestHeader(const std::wstring&, const std::wstring&) override { return 0; }
  uint32_t SetDownloadToBuffer(bool) override { return 0; }
  uint32_t SendRequest(uint32_t& detail, bool, const void* body, uint32_t length, const void*,
                       uint32_t) override {
    sentBody.assign(static_cast<const char*>(body), length);
    detail = sendDetail;
    return sendCode;
  }
  uint32_t QueryOption(uint32_t, void*, uint32_t&) override { return 1; }
  uint32_t SetOption(uint32_t, const void*, uint32_t) override { return 1; }
  uint32_t HttpQueryHeaders(uint32_t, std::wstring&) override { return 1; }
  uint32_t GetServerCert(void**) override { return 1; }
  uint32_t GetServerCertThumbprint(std::wstring&) override { return 1; }
  uint32_t GetProxyServer(std::wstring&) override { return 1; }
  uint32_t GetProxyUser(std::wstring&) override { return 1; }
  uint32_t GetProxyPassword(std::wstring&) override { return 1; }
  uint32_t GetProxyAuthority(std::wstring&) override { return 1; }
  uint32_t GetStatusCode(uint32_t& s) override {
    s = status;
    return 0;
  }
  uint32_t GetContentLength(uint32_t&, uint64_t& length) override {
    length = declaredLength;
    return lengthCode;
  }
  uint32_t GetResponseHeaders(std::wstring&) override { return 1; }
  uint32_t HandleError(uint32_t e) override { return e; }
  uint32_t ReadFile(void* buffer, uint32_t size, uint32_t& read) override {
    read = 0;
    if (next_ < chunks.size()) {
      const std::string& c = chunks[next_++];
      read = static_cast<uint32_t>(std::min<size_t>(size, c.size()));
      std::copy(c.data(), c.data() + read, static_cast<char*>(buffer));
    }
    return 0;
  }
  uint32_t WriteFile(const void*, uint32_t, uint32_t&) override { return 1; }
  uint32_t SetDestinationFileHandle(int) override { return 1; }
  uint32_t GetDownloadedFile(std::wstring&) override { return 1; }

 private:
  size_t next_ = 0;
};

struct Post {
  uint32_t code;
  std::wstring response;
  int closes;
};

Post PostWith(ScriptedSession* session) {
  CFileUploader uploader{std::unique_ptr<tl::IHttpSession>(session)};
  const uint8_t body[] = {'d', 'a', 't', 'a', '='};
  Post p;
  p.code = uploader.PostDataGetResponse(L"https://127.0.0.1", body, 5, p.response, false);
  p.closes = session->closes;
  return p;
}

TEST(FileUploaderResponse, ReadsWithinTheDeclaredLengthUpToAZeroByte) {
  struct Case {
    const char* name;
    uint32_t lengthCode;
    uint64_t declared;
    std::vector<std::string> chunks;
    std::wstring expected;
  } cases[] = {
      {"empty", 0, 0, {}, L""},
      {"longer than declared", 0, 5, {"abc", "defgh"}, L"abcde"},
      {"zero byte in a chunk", 0, 0, {std::string("ab\0cd", 5), "ef"}, L"abef"},
      {"no length declared", tl::kHttpErrNoContentLength, 0, {"one ", "two"}, L"one two"},
  };
  for (const Case& c : cases) {
    tl::ScopedLogCapture log;
    auto* session = new ScriptedSession;
    session->lengthCode = c.lengthCode;
    session->declaredLength = c.declared;
    session->chunks = c.chunks;
    const Post p = PostWith(session);
    EXPECT_EQ(p.code, 0u) << c.name;
    EXPECT_EQ(p.response, c.expected) << c.name;
    EXPECT_TRUE(log.sink().Records().empty()) << c.name;
  }
}

TEST(FileUploaderResponse, ContentLengthThatCannotBeQueriedFails) {
  auto* session = new ScriptedSession;
  session->lengthCode = 0xFE460099;
  EXPECT_EQ(PostWith(session).code, kUploaderErrNoContentLength);
}

TEST(FileUploaderStatus, OnlyTwoHundredsSucceedAndPermanentRefusalsAreTold) {
  struct Case {
    uint32_t status;
    uint32_t expected;
  } cases[] = {
      {200, 0}, {204, 0}, {299, 0},
      {500, kUploaderErrServerBusy}, {503, kUploaderErrServerBusy}, {408, kUploaderErrServerBusy},
      {429, kUploaderErrServerBusy}, {302, kUploaderErrServerBusy}, {100, kUploaderErrServerBusy},
      // A wrong path, a changed login or a misdirected request says nothing about the report.
      {401, kUploaderErrServerBusy}, {403, kUploaderErrServerBusy}, {404, kUploaderErrServerBusy},
      {410, kUploaderErrServerBusy}, {421, kUploaderErrServerBusy}, {499, kUploaderErrServerBusy},
      // Only these say the report itself is unacceptable.
      {400, kUploaderErrServerRefused}, {413, kUploaderErrServerRefused},
      {415, kUploaderErrServerRefused}, {422, kUploaderErrServerRefused},
  };
  for (const Case& c : cases) {
    tl::ScopedLogCapture log;
    auto* session = new ScriptedSession;
    session->status = c.status;
    CFileUploader uploader{std::unique_ptr<tl::IHttpSession>(session)};
    std::wstring response;
    const uint8_t body[] = {'x'};
    EXPECT_EQ(uploader.PostDataGetResponse(L"https://127.0.0.1", body, 1, response, false),
              c.expected)
        << c.status;
    EXPECT_EQ(uploader.LastHttpStatus(), c.status);
    EXPECT_EQ(log.sink().Contains('E', "Server answered HTTP status " + std::to_string(c.status)),
              c.expected != 0)
        << c.status;
  }
}

TEST(FileUploaderSend, CancelledSendBecomesTheUploadersCodeAndClosesTheRequest) {
  tl::ScopedLogCapture log;
  auto* session = new ScriptedSession;
  session->sendCode = tl::kHttpErrCancelled;
  session->sendDetail = 42;
  const Post p = PostWith(session);
  EXPECT_EQ(p.code, kUploaderErrCancelled);
  EXPECT_GE(p.closes, 1);
  bool sawDetail = false, sawSend = false;
  for (const tl::LogRecord& r : log.sink().Records()) {
    sawDetail |= r.importance == 'W' && r.operation == "HttpSession::SendRequest" && r.code == 42;
    sawSend |= r.importance == 'E' && r.operation == "CFileUploader::SendHttpRequest" &&
               r.code == kUploaderErrCancelled;
  }
  EXPECT_TRUE(sawDetail);
  EXPECT_TRUE(sawSend);
}

TEST(FileUploaderSend, FailedOpenIsAnsweredWithItsCode) {
  tl::ScopedLogCapture log;
  auto* session = new ScriptedSession;
  session->openCode = tl::kHttpErrBadUrl;
  EXPECT_EQ(PostWith(session).code, tl::kHttpErrBadUrl);
  const auto records = log.sink().Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].operation, "CHttpSessionWinHttp::OpenRequest");
}

TEST(FileUploaderSend, AbortBeforeTheRequestOpensStillCancelsIt) {
  auto* session = new ScriptedSession;
  CFileUploader uploader{std::unique_ptr<tl::IHttpSession>(session)};
  uploader.AbortRequest();
  const int closesBefore = session->closes;
  std::wstring response;
  const uint8_t body[] = {'x'};
  uploader.PostDataGetResponse(L"https://127.0.0.1", body, 1, response, false);
  EXPECT_GT(session->closes, closesBefore + 1);  // closed on opening, and after the send
}

TEST(FileUploaderCertificate, CallbackWithoutContextOrStoreRefuses) {
  tl::ScopedLogCapture log;
  uint32_t value = 0;
  int dummy = 0;
  EXPECT_EQ(CFileUploader::ServerCertVerifyCB(nullptr, nullptr, tl::kCertContextServer, L"localhost",
                                              tl::kTrustModeStore, L"", value),
            kUploaderErrCertificateArguments);
  EXPECT_EQ(CFileUploader::ServerCertVerifyCB(&dummy, nullptr, tl::kCertContextServer, L"localhost",
                                              tl::kTrustModeStore, L"", value),
            kUploaderErrCertificateArguments);
  EXPECT_EQ(log.sink().Count('W', "Unable to verify server certificate due to invalid NULL parameters."),
            2u);
}

// Real HTTPS on loopback with real certificates.
class UploaderOverTls : public ::testing::Test {
 protected:
  uint32_t PostTo(const std::string& url, std::wstring& response) {
    uint32_t status = 1;
    CFileUploader uploader(status, L"Tessalink", std::wstring(url.begin(), url.end()), L"", L"",
                           L"", L"", L"", 443);
    EXPECT_EQ(status, 0u);
    const std::string body = "data=report";
    return uploader.PostDataGetResponse(std::wstring(url.begin(), url.end()),
                                        reinterpret_cast<const uint8_t*>(body.data()),
                                        static_cast<uint32_t>(body.size()), response, false);
  }
  ScopedEnv ca_{"TL_CA_FILE", SharedTestPki().caFile};
  tl::ScopedLogCapture log_;
};

TEST_F(UploaderOverTls, TrustedServerByAddressAndByNameIsAcceptedWithoutALogLine) {
  HttpsTestServer server(SharedTestPki().valid);
  server.Answer(200, "thanks");
  for (const char* host : {"127.0.0.1", "localhost"}) {
    std::wstring response;
    EXPECT_EQ(PostTo(server.Url(host), response), 0u) << host;
    EXPECT_EQ(response, L"thanks") << host;
  }
  EXPECT_EQ(server.Bodies(), (std::vector<std::string>{"data=report", "data=report"}));
  EXPECT_TRUE(log_.sink().Records().empty());
}

TEST_F(UploaderOverTls, EachBadCertificateIsRefusedWithItsReason) {
  const testsupport::TestPki& pki = SharedTestPki();
  struct Case {
    const TestCertificate* certificate;
    uint32_t code;
    const char* reason;
    const char* host = "127.0.0.1";
  } cases[] = {
      {&pki.expired, tl::kCertErrExpired, "certificate has expired"},
      {&pki.notYetValid, tl::kCertErrNotYetValid, "certificate is not yet valid"},
      {&pki.wrongHost, tl::kCertErrNameMismatch, "mismatch"},
      {&pki.selfSigned, tl::kCertErrSelfSigned, "self-signed certificate"},
      {&pki.otherCa, tl::kCertErrUntrustedRoot, "unable to get local issuer certificate"},
      {&pki.noSan, tl::kCertErrNameMismatch, "mismatch (localhost)", "localhost"},
  };
  for (const Case& c : cases) {
    log_.sink().Clear();
    HttpsTestServer server(*c.certificate);
    std::wstring response;
    EXPECT_EQ(PostTo(server.Url(c.host), response), tl::kHttpErrTls) << c.reason;
    EXPECT_EQ(server.Requests(), 0u) << c.reason;
    bool named = false;
    for (const tl::LogRecord& r : log_.sink().Records()) {
      if (r.importance == 'W' && r.function == "CFileUploader::ServerCertVerifyCB" &&
          r.operation == "CFileUploader::ServerCertVerify" && r.code == c.code &&
          r.message.find(c.reason) != std::string::npos) {
        named = true;
      }
    }
    EXPECT_TRUE(named) << c.reason;
  }
}

TEST_F(UploaderOverTls, TheConfiguredCaFileIsTheTrustStore) {
  HttpsTestServer server(SharedTestPki().valid);
  ScopedEnv otherStore("TL_CA_FILE", SharedTestPki().otherCa.certFile);  // not the server's CA
  std::wstring response;
  EXPECT_NE(PostTo(server.Url(), response), 0u);
  EXPECT_EQ(server.Requests(), 0u);
}

}  // namespace
