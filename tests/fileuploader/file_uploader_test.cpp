#include "farcall/fileuploader/file_uploader.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>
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
  // The defaults describe a delivered post with an empty answer: no step fails and the status is
  // 200. A test changes just the fields it is about, before it hands the session over.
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
  // Calls that no test scripts answer 1, a failure, and leave their out parameters as they were,
  // so the uploader gets no made-up data from them.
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
    return status == 0 ? tl::kHttpErrProtocol : 0;  // 0: no status line arrived
  }
  uint32_t GetContentLength(uint32_t&, uint64_t& length) override {
    // The length is filled in even when lengthCode reports an error, so it is the code that has to
    // decide whether the number counts.
    length = declaredLength;
    return lengthCode;
  }
  uint32_t GetResponseHeaders(std::wstring&) override { return 1; }
  uint32_t HandleError(uint32_t e) override { return e; }
  // Hands out one chunk per call. What does not fit in the buffer is dropped, not kept for the
  // next call: "defgh" read with size 2 gives "de" and the rest is gone. Once the chunks are used
  // up, a read of 0 bytes with code 0 marks the end of the answer.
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

// What a test may still look at after the uploader, and the session it owns, are gone.
struct Post {
  uint32_t code;
  std::wstring response;
  int closes;
};

// Takes ownership of the session: the uploader deletes it when this function returns, so callers
// must set it up beforehand and not touch their pointer afterwards.
Post PostWith(ScriptedSession* session) {
  CFileUploader uploader{std::unique_ptr<tl::IHttpSession>(session)};
  const uint8_t body[] = {'d', 'a', 't', 'a', '='};
  Post p;
  p.code = uploader.PostDataGetResponse(L"https://127.0.0.1", body, 5, p.response, false);
  // Read while the uploader still lives, so a close made by its destructor is not counted.
  p.closes = session->closes;
  return p;
}

TEST(FileUploaderResponse, ReadsWithinTheDeclaredLengthUpToAZeroByte) {
  // A declared length cuts the answer: with 5, "abc" and "defgh" give "abc" plus "de". A zero byte
  // ends its own chunk but not the answer, so "ab\0cd" followed by "ef" gives "abef"; that case
  // also shows that a declared length of 0 sets no limit. An undeclared length is normal and reads
  // to the end.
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
    // None of these answers is worth a log line, not even the one without a declared length.
    EXPECT_TRUE(log.sink().Records().empty()) << c.name;
  }
}

TEST(FileUploaderResponse, ContentLengthThatCannotBeQueriedFails) {
  auto* session = new ScriptedSession;
  // Unlike kHttpErrNoContentLength, which the table above accepts as a missing header, another
  // failure of the length query fails the post although the status was 200.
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
    // Built here and not through PostWith, because LastHttpStatus has to be asked while the
    // uploader still exists.
    CFileUploader uploader{std::unique_ptr<tl::IHttpSession>(session)};
    std::wstring response;
    const uint8_t body[] = {'x'};
    EXPECT_EQ(uploader.PostDataGetResponse(L"https://127.0.0.1", body, 1, response, false),
              c.expected)
        << c.status;
    EXPECT_EQ(uploader.LastHttpStatus(), c.status);
    // Compared in both directions: a failing status must be logged as an error, and a 2xx status
    // must not be.
    EXPECT_EQ(log.sink().Contains('E', "Server https://127.0.0.1 answered HTTP status " +
                                           std::to_string(c.status)),
              c.expected != 0)
        << c.status;
  }
}

TEST(FileUploaderSend, CancelledSendBecomesTheUploadersCodeAndClosesTheRequest) {
  tl::ScopedLogCapture log;
  auto* session = new ScriptedSession;
  session->sendCode = tl::kHttpErrCancelled;
  session->sendDetail = 42;
  session->status = 0;
  const Post p = PostWith(session);
  EXPECT_EQ(p.code, kUploaderErrCancelled);
  EXPECT_GE(p.closes, 1);
  // The send's own return-code line with its detail value ('W', the form log readers match),
  // then the post's one line: without a reason from the session, the detail stands in.
  const auto records = log.sink().Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].importance, 'W');
  EXPECT_EQ(records[0].function, "CFileUploader::SendHttpRequest");
  EXPECT_EQ(records[0].operation, "HttpSession::SendRequest");
  EXPECT_EQ(records[0].code, 42u);
  EXPECT_EQ(records[0].event.kind, tl::LogEvent::kNone);
  EXPECT_EQ(records[1].importance, 'E');
  EXPECT_EQ(records[1].operation, "CFileUploader::SendHttpRequest");
  EXPECT_EQ(records[1].code, kUploaderErrCancelled);
  EXPECT_EQ(records[1].message, "Post to https://127.0.0.1 failed (detail 0x0000002A)");
}

TEST(FileUploaderSend, FailedOpenIsAnsweredWithItsCode) {
  tl::ScopedLogCapture log;
  auto* session = new ScriptedSession;
  session->openCode = tl::kHttpErrBadUrl;
  // An open failure comes back with the session's own code, whereas the cancelled send above is
  // translated into an uploader code.
  EXPECT_EQ(PostWith(session).code, tl::kHttpErrBadUrl);
  const auto records = log.sink().Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].operation, "CHttpSessionWinHttp::OpenRequest");
}

// Each post that does not deliver carries one failed-post event, whichever step failed, so a
// reader of the events counts every failed post; a delivery carries none.
TEST(FileUploaderSend, EachUndeliveredPostCarriesOneFailedPostEvent) {
  struct Case {
    const char* what;
    // In the rows these are the four scripted values, followed by the expected number of events
    // and the status in the event. Two rows are easy to misread: a failed length query after a 200
    // counts as a failed post whose event carries status 0, while a receive error after a 200 is
    // still a delivery and carries no event.
    uint32_t openCode, sendCode, status, lengthCode;
    size_t failedPosts;
    uint32_t httpStatus;  // the event's
  } const cases[] = {
      {"open fails", tl::kHttpErrBadUrl, 0, 200, 0, 1, 0},
      {"send fails", 0, tl::kHttpErrConnect, 0, 0, 1, 0},
      {"no status line", 0, 0, 0, 0, 1, 0},
      {"busy server", 0, 0, 503, 0, 1, 503},
      {"refusal", 0, 0, 413, 0, 1, 413},
      {"answer unreadable after 2xx", 0, 0, 200, 1, 1, 0},
      {"delivered", 0, 0, 200, 0, 0, 0},
      {"delivered, the rest of the answer lost", 0, tl::kHttpErrReceive, 200, 0, 0, 0},
  };
  for (const Case& c : cases) {
    tl::ScopedLogCapture log;
    auto* session = new ScriptedSession;
    session->openCode = c.openCode;
    session->sendCode = c.sendCode;
    session->status = c.status;
    session->lengthCode = c.lengthCode;
    PostWith(session);
    size_t failed = 0;
    for (const tl::LogRecord& r : log.sink().Records()) {
      // Counts events and not log lines, so a record of another kind does not disturb the result.
      if (r.event.kind != tl::LogEvent::kPostFailed) continue;
      ++failed;
      EXPECT_EQ(r.event.httpStatus, c.httpStatus) << c.what;
    }
    EXPECT_EQ(failed, c.failedPosts) << c.what;
  }
}

TEST(FileUploaderSend, AbortBeforeTheRequestOpensStillCancelsIt) {
  auto* session = new ScriptedSession;
  CFileUploader uploader{std::unique_ptr<tl::IHttpSession>(session)};
  uploader.AbortRequest();
  // The abort may itself close the session, so the closes made so far are noted and only later
  // ones are judged.
  const int closesBefore = session->closes;
  std::wstring response;
  const uint8_t body[] = {'x'};
  uploader.PostDataGetResponse(L"https://127.0.0.1", body, 1, response, false);
  // Needs at least two further closes: if the abort made one, the total has to reach three. The
  // session may be read here because the uploader that owns it is still in scope.
  EXPECT_GT(session->closes, closesBefore + 1);  // closed on opening, and after the send
}

TEST(FileUploaderCertificate, CallbackWithoutContextOrStoreRefuses) {
  tl::ScopedLogCapture log;
  uint32_t value = 0;
  int dummy = 0;
  EXPECT_EQ(CFileUploader::ServerCertVerifyCB(nullptr, nullptr, tl::kCertContextServer, L"localhost",
                                              tl::kTrustModeStore, L"", value),
            kUploaderErrCertificateArguments);
  // Now the first pointer is set and the second still null. The address of a plain int will do,
  // since the call has to refuse before it uses what is behind it.
  EXPECT_EQ(CFileUploader::ServerCertVerifyCB(&dummy, nullptr, tl::kCertContextServer, L"localhost",
                                              tl::kTrustModeStore, L"", value),
            kUploaderErrCertificateArguments);
  EXPECT_EQ(log.sink().Count('W', "Unable to verify server certificate due to invalid NULL parameters."),
            2u);
}

// Real HTTPS on loopback with real certificates.
class UploaderOverTls : public ::testing::Test {
 protected:
  // Builds a new uploader for each post, so whatever is kept from one post to the next has to live
  // outside the object. The URL is widened character by character, which is enough for ASCII. The
  // status starts at 1 so that the constructor has to set it to 0.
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
  // The uploader's lines for a failed post to `origin` that hold `reason`.
  size_t CountPostLinesNaming(const std::string& origin, const std::string& reason = "") {
    size_t n = 0;
    for (const tl::LogRecord& r : log_.sink().Records()) {
      // rfind from position 0 tests for a prefix. An empty reason is found in any message, so the
      // default counts all failed-post lines for that origin.
      n += r.importance == 'E' && r.message.rfind("Post to " + origin + " failed: ", 0) == 0 &&
           r.message.find(reason) != std::string::npos;
    }
    return n;
  }
  // Makes the test CA the trust store for the whole fixture. A test that needs another one lays
  // its own ScopedEnv over this.
  ScopedEnv ca_{"TL_CA_FILE", SharedTestPki().caFile};
  tl::ScopedLogCapture log_;
};

// A chain that the handshake's security level refuses (a SHA-1 signature) is named as such by the
// helper's code and OpenSSL's reason, not a bare transport number.
TEST_F(UploaderOverTls, AWeakCertificateIsRefusedWithItsReason) {
  testsupport::ScriptedTlsServer server(SharedTestPki().weakDigest,
                                        {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", 0, {}, "", false});
  std::wstring response;
  // The caller learns just that TLS failed; the weak key is named by the warning looked for below.
  EXPECT_EQ(PostTo(server.Url(), response), tl::kHttpErrTls);
  // No request head arrived, so the refusal came before any part of the report was sent.
  EXPECT_TRUE(server.RequestHeads().empty());
  bool named = false;
  for (const tl::LogRecord& r : log_.sink().Records()) {
    named |= r.importance == 'W' && r.code == tl::kCertErrWeakKey &&
             r.message.find("too weak") != std::string::npos;
  }
  EXPECT_TRUE(named);
  EXPECT_EQ(CountPostLinesNaming(server.Url()), 1u);
}

TEST_F(UploaderOverTls, TrustedServerByAddressAndByNameIsAcceptedWithoutALogLine) {
  HttpsTestServer server(SharedTestPki().valid);
  server.Answer(200, "thanks");
  // The same certificate has to match both the address and the name.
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
    // The certificate without a subject alternative name is tried as localhost, and its reason
    // names that host; the others are reached by address.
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
    // The handshake is refused before a request is made, so the server must not have seen the
    // report.
    EXPECT_EQ(server.Requests(), 0u) << c.reason;
    bool named = false;
    for (const tl::LogRecord& r : log_.sink().Records()) {
      // All five conditions have to hold for one record, so a code in one line and its reason in
      // another do not pass.
      if (r.importance == 'W' && r.function == "CFileUploader::ServerCertVerifyCB" &&
          r.operation == "CFileUploader::ServerCertVerify" && r.code == c.code &&
          r.message.find(c.reason) != std::string::npos) {
        named = true;
      }
    }
    EXPECT_TRUE(named) << c.reason;
    EXPECT_EQ(CountPostLinesNaming(server.Url(c.host)), 1u) << c.reason;
    // The failed post's own line says why too, not only the certificate check's.
    const std::string why = std::string(c.reason).substr(0, std::string(c.reason).find(" ("));
    // Cuts the reason before " (": "mismatch (localhost)" becomes "mismatch". A reason without a
    // bracket stays whole, because substr then gets npos as its length.
    EXPECT_EQ(CountPostLinesNaming(server.Url(c.host), why), 1u) << c.reason;
  }
}

TEST_F(UploaderOverTls, TheConfiguredCaFileIsTheTrustStore) {
  HttpsTestServer server(SharedTestPki().valid);
  // The server's certificate is the one accepted elsewhere, so the refusal can come from nothing
  // but the other store.
  ScopedEnv otherStore("TL_CA_FILE", SharedTestPki().otherCa.certFile);  // not the server's CA
  std::wstring response;
  EXPECT_NE(PostTo(server.Url(), response), 0u);
  EXPECT_EQ(server.Requests(), 0u);
}

// The trust store is kept between posts, yet a CA file that changes (replaced, or rewritten in
// place) is read again at the next post.
TEST_F(UploaderOverTls, ATrustStoreFileThatChangesIsReadAgain) {
  HttpsTestServer server(SharedTestPki().valid);
  testsupport::TempDir dir;
  const std::string caFile = dir.File("ca.pem");
  ScopedEnv store("TL_CA_FILE", caFile);
  const std::string right = testsupport::ReadFile(SharedTestPki().caFile);
  const std::string wrong = testsupport::ReadFile(SharedTestPki().otherCa.certFile);
  // The steps cover both ways a file can change, and both directions: a wrong CA replaced by the
  // right one, the right one rewritten unchanged, then spoilt and restored in place. The third
  // step shows that a rewrite with the same content does no harm.
  const struct {
    const std::string* content;
    bool replaced;  // a new file renamed over the old one; else rewritten in place
    bool accepted;
  } steps[] = {{&wrong, true, false}, {&right, true, true}, {&right, false, true},
               {&wrong, false, false}, {&right, false, true}};
  size_t step = 0;
  for (const auto& s : steps) {
    if (s.replaced) {
      testsupport::WriteFile(caFile + ".new", *s.content);
      // The rename puts a different file under the same path; in the first step there is nothing
      // to replace yet and it simply creates the file.
      ASSERT_EQ(std::rename((caFile + ".new").c_str(), caFile.c_str()), 0);
    } else {
      testsupport::WriteFile(caFile, *s.content);
    }
    std::wstring response;
    EXPECT_EQ(PostTo(server.Url(), response) == 0, s.accepted) << "step " << step++;
  }
}

// A new connection's handshake checks the chain against the kept store, not a CA file read again
// for it: a file whose size and time say it is unchanged is not read at all (its bytes here are
// no certificate any more).
TEST_F(UploaderOverTls, ANewConnectionDoesNotReadAnUnchangedCaFileAgain) {
  HttpsTestServer server(SharedTestPki().valid);
  testsupport::TempDir dir;
  const std::string caFile = dir.File("ca.pem");
  ScopedEnv store("TL_CA_FILE", caFile);
  const std::string right = testsupport::ReadFile(SharedTestPki().caFile);
  testsupport::WriteFile(caFile, right);
  std::wstring response;
  // This post makes the uploader load the store, which the second post is then expected to reuse.
  ASSERT_EQ(PostTo(server.Url(), response), 0u);
  struct stat before {};
  ASSERT_EQ(stat(caFile.c_str(), &before), 0);
  // The same number of bytes keeps the size equal, and the two times are put back below. utimensat
  // cannot restore the inode's change time, so this test passes only as long as the uploader does
  // not compare that one.
  testsupport::WriteFile(caFile, std::string(right.size(), 'x'));
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, caFile.c_str(), times, 0), 0);
  // Reading the file now would yield no certificate and the post would fail, so success proves
  // that the kept store was used.
  EXPECT_EQ(PostTo(server.Url(), response), 0u);
  EXPECT_EQ(server.Requests(), 2u);
}

// The status line is the server's word: once it said 2xx the server has the report, whatever
// becomes of the rest of the answer. Posting it again would only make a duplicate.
TEST_F(UploaderOverTls, AnAnswerThatBreaksAfterA2xxStatusLineIsADelivery) {
  ScopedEnv stall("TL_HTTP_STALL_TIMEOUT_MS", "300");
  struct Case {
    const char* name;
    testsupport::TlsAnswerScript script;
    uint32_t code;
    uint32_t status;
  } const cases[] = {
      {"body cut short", {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort", 0, {}, "", false}, 0, 200},
      {"stall after the head", {"HTTP/1.1 202 Accepted\r\nContent-Length: 9\r\n\r\n", 0, {}, "", true}, 0, 202},
      {"endless body", {"HTTP/1.1 200 OK\r\n\r\n", 0, {}, std::string(65536, 'e'), false}, 0, 200},
      // Not a delivery: the report stays for the next try.
      {"503 cut short", {"HTTP/1.1 503 Busy\r\nContent-Length: 100\r\n\r\nx", 0, {}, "", false},
       tl::kHttpErrReceive, 503},
  };
  for (const Case& c : cases) {
    log_.sink().Clear();
    testsupport::ScriptedTlsServer server(SharedTestPki().valid, c.script);
    const std::string address = server.Url();
    const std::wstring url(address.begin(), address.end());
    uint32_t status = 1;
    CFileUploader uploader(status, L"Tessalink", url, L"", L"", L"", L"", L"", 443);
    const uint8_t body[] = {'x'};
    std::wstring response;
    EXPECT_EQ(uploader.PostDataGetResponse(url, body, 1, response, false), c.code) << c.name;
    EXPECT_EQ(uploader.LastHttpStatus(), c.status) << c.name;
    // The send's return code ('W'), then one line naming the server.
    const auto records = log_.sink().Records();
    ASSERT_EQ(records.size(), 2u) << c.name;
    EXPECT_EQ(records[0].operation, "HttpSession::SendRequest") << c.name;
    EXPECT_NE(records[1].message.find(address), std::string::npos) << records[1].message;
  }
}

// A server that answers before it has the whole body never saw the report: a 2xx then is no
// delivery, and a 400 or 422 no verdict on it (a read that timed out on a slow link). Given once
// the body is in, each stands.
TEST_F(UploaderOverTls, AnAnswerBeforeTheWholeBodyIsNoWordAboutTheReport) {
  ScopedEnv stall("TL_HTTP_STALL_TIMEOUT_MS", "500");
  // More than the connection's buffers take while the server reads nothing.
  const std::string body(8 * 1024 * 1024, 'b');
  struct Case {
    const char* status;
    bool beforeBody;
    uint32_t code;  // 1: any failure that keeps the report for a later try
  } const cases[] = {
      {"200 OK", true, 1},
      {"201 Created", true, 1},
      {"400 Bad Request", true, 1},
      {"422 Unprocessable Content", true, 1},
      {"200 OK", false, 0},
      {"400 Bad Request", false, kUploaderErrServerRefused},
      {"422 Unprocessable Content", false, kUploaderErrServerRefused},
      // Judged from the request's head: it stands even before the body.
      {"413 Content Too Large", true, kUploaderErrServerRefused},
  };
  for (const Case& c : cases) {
    const std::string name = std::string(c.status) + (c.beforeBody ? " before the body" : " after it");
    testsupport::TlsAnswerScript script;
    script.answer = std::string("HTTP/1.1 ") + c.status + "\r\nContent-Length: 0\r\n\r\n";
    script.holdOpen = true;
    // Decides whether the answer goes out while the client is still sending its 8 MiB or after the
    // body has been read; the same status is judged differently in the two cases.
    script.answerBeforeBody = c.beforeBody;
    testsupport::ScriptedTlsServer server(SharedTestPki().valid, script);
    const std::string address = server.Url();
    const std::wstring url(address.begin(), address.end());
    uint32_t status = 1;
    CFileUploader uploader(status, L"Tessalink", url, L"", L"", L"", L"", L"", 443);
    std::wstring response;
    const uint32_t code = uploader.PostDataGetResponse(
        url, reinterpret_cast<const uint8_t*>(body.data()), static_cast<uint32_t>(body.size()),
        response, false);
    // Here 1 is a marker of the table and not a code to compare. The exact failure may vary, but
    // it must be neither success nor a refusal, since a refusal would be a verdict on a report the
    // server has not read.
    if (c.code == 1) {
      EXPECT_NE(code, 0u) << name;
      EXPECT_NE(code, kUploaderErrServerRefused) << name;
    } else {
      EXPECT_EQ(code, c.code) << name;
    }
  }
}

// One line for one failed post: the uploader's code, the server's origin and the reason the
// transport gave, not a bare number.
TEST_F(UploaderOverTls, EachFailedPostIsOneLineNamingTheServerAndTheReason) {
  ScopedEnv stall("TL_HTTP_STALL_TIMEOUT_MS", "300");
  HttpsTestServer valid(SharedTestPki().valid);
  HttpsTestServer silent(SharedTestPki().valid);
  silent.HoldRequests();
  std::string closedPort;
  {
    testsupport::SilentListener listener;  // its port is free again once it is gone
    closedPort = listener.Url();
  }
  struct Case {
    const char* name;
    std::string url;
    const char* caFile;
    uint32_t code;
    const char* reason;
  } const cases[] = {
      {"missing trust store", valid.Url(), "/nonexistent/ca.pem", tl::kHttpErrTls, "/nonexistent/ca.pem"},
      {"nobody listening", closedPort, nullptr, tl::kHttpErrConnect, "Connection refused"},
      {"no answer", silent.Url(), nullptr, tl::kHttpErrStalled, "no byte moved for 300 ms"},
  };
  for (const Case& c : cases) {
    log_.sink().Clear();
    std::unique_ptr<ScopedEnv> ca;
    if (c.caFile != nullptr) ca = std::make_unique<ScopedEnv>("TL_CA_FILE", c.caFile);
    std::wstring response;
    EXPECT_EQ(PostTo(c.url, response), c.code) << c.name;
    const auto records = log_.sink().Records();
    ASSERT_EQ(records.size(), 2u) << c.name;
    EXPECT_EQ(records[0].importance, 'W') << c.name;
    EXPECT_EQ(records[0].operation, "HttpSession::SendRequest") << c.name;
    EXPECT_NE(records[0].code, 0u) << c.name;
    EXPECT_EQ(records[1].importance, 'E') << c.name;
    EXPECT_EQ(records[1].code, c.code) << c.name;
    EXPECT_NE(records[1].message.find(c.url), std::string::npos) << records[1].message;
    EXPECT_NE(records[1].message.find(c.reason), std::string::npos) << records[1].message;
  }
}

}  // namespace
