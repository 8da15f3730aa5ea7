#include "tools/cefcollect/collect_server.h"
#include "tools/cefcollect/request_head.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "farcall/farcallagent/farcall_agent.h"
#include "hostservices/sha256.h"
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
                     "--trickle-ms", "7", "--bind", "::1", "--path", "/feedback", "--no-database"},
                    o, error))
      << error;
  EXPECT_EQ(o.bindAddress, "::1");
  EXPECT_EQ(o.path, "/feedback");
  EXPECT_EQ(o.certFile, "c.pem");
  EXPECT_EQ(o.keyFile, "k.pem");
  EXPECT_EQ(o.port, 0);
  EXPECT_EQ(o.storeDir, "out");
  EXPECT_EQ(o.status, 404);
  EXPECT_EQ(o.failFirst, 3u);
  EXPECT_TRUE(o.decode);
  EXPECT_EQ(o.mode, cefcollect::Mode::kSlow);
  EXPECT_EQ(o.trickleMs, 7u);
  EXPECT_FALSE(o.database);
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
      {"--cert", "c.pem", "--key", "k.pem", "--bind", "localhost"},  // numeric only
      {"--cert", "c.pem", "--key", "k.pem", "--bind", "127.0.0.256"},
      {"--cert", "c.pem", "--key", "k.pem", "--path", "feedback"},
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

TEST(CefcollectArgs, TheDefaultsAreLoopbackAndTheRootPath) {
  CollectOptions o;
  std::string error;
  ASSERT_TRUE(Parse({"--cert", "c.pem", "--key", "k.pem"}, o, error)) << error;
  EXPECT_EQ(o.bindAddress, "127.0.0.1");
  EXPECT_EQ(o.path, "/");
  EXPECT_TRUE(o.database);
  EXPECT_EQ(cefcollect::HostPort("127.0.0.2", 8443), "127.0.0.2:8443");
  EXPECT_EQ(cefcollect::HostPort("::1", 8443), "[::1]:8443");
}

// The fault modes' own head reader: the path is the request line's target, never a word of a
// header or of the body when the request line has none.
TEST(CefcollectRequestHead, ThePathComesFromTheRequestLineAlone) {
  const struct {
    std::string data;
    std::string path;
    size_t length;
  } cases[] = {
      {"POST /feedback?x=1 HTTP/1.1\r\nContent-Length: 12\r\n\r\ndata=", "/feedback", 12},
      {"POST\r\nHost: a b\r\n\r\n", "", 0},
      {"POST\r\n\r\ndata= /taken?", "", 0},
      {"POST /a HTTP/1.1\r\ncontent-length: nine\r\n\r\n", "/a", 0},
  };
  for (const auto& c : cases) {
    cefcollect::RequestHead head;
    ASSERT_TRUE(cefcollect::ParseRequestHead(c.data, head)) << c.data;
    EXPECT_EQ(head.path, c.path) << c.data;
    EXPECT_EQ(head.length, c.length) << c.data;
    EXPECT_EQ(head.bodyStart, c.data.substr(c.data.find("\r\n\r\n") + 4)) << c.data;
  }
  cefcollect::RequestHead head;
  EXPECT_FALSE(cefcollect::ParseRequestHead("POST / HTTP/1.1\r\nHost: x\r\n", head));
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
long CurlPostTo(const std::string& url, const std::string& body, const char* contentType,
                bool multipart = false) {
  std::unique_ptr<CURL, CurlEasyFree> curl(curl_easy_init());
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

long CurlPost(int port, const std::string& body, const char* contentType, bool multipart = false) {
  return CurlPostTo("https://127.0.0.1:" + std::to_string(port) + "/", body, contentType, multipart);
}

long CurlGet(const std::string& url) {
  std::unique_ptr<CURL, CurlEasyFree> curl(curl_easy_init());
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_CAINFO, SharedTestPki().caFile.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION,
                   +[](char*, size_t size, size_t count, void*) { return size * count; });
  long status = 0;
  if (curl_easy_perform(curl.get()) == CURLE_OK) {
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  }
  return status;
}

// The value of `"key":` in a compact JSON line: a quoted text without its quotes, or the bare
// word that follows.
std::string Field(const std::string& line, const std::string& key) {
  const std::string mark = "\"" + key + "\":";
  const size_t at = line.find(mark);
  if (at == std::string::npos) return "<missing>";
  const size_t start = at + mark.size();
  if (line[start] == '"') return line.substr(start + 1, line.find('"', start + 1) - start - 1);
  return line.substr(start, line.find_first_of(",}", start) - start);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string Sha256sum(const std::string& path) {
  const std::string out = path + ".sha256";
  EXPECT_EQ(std::system(("sha256sum " + path + " >" + out).c_str()), 0);
  const std::string digest = ReadFile(out).substr(0, 64);
  std::remove(out.c_str());
  return digest;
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
      {300 * 1024 + 1, "Content-Type: application/octet-stream"},  // another body: not a repeat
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

std::string B(const std::string& s) { return std::to_string(s.size()) + ":" + s; }

// A report of `machine` for `customer`, shaped as the module writes one.
std::string Report(const std::string& machine, const std::string& customer, const std::string& udid) {
  return "li7e" + B(machine) + "i3eli1799126619ei1799127219ed" + B("CustomerId") + B(customer) +
         B("MachineId") + B(machine) + B("QualityImprovementData") + "d" + B("ModuleData") + "d" +
         B("TunnelModule") + "d" + B("Opened") + "i3ee" + B("UiModule") + "dee" + "e" + B("TLVersion") +
         B("4.10.04065") + B("UDID") + B(udid) + "eee";
}

// The rows `sql` answers in the store's database, a line each, columns between "|".
std::string Query(const std::string& store, const std::string& sql) {
  sqlite3* db = nullptr;
  std::string rows;
  if (sqlite3_open_v2((store + "/reports.sqlite").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_exec(db, sql.c_str(), [](void* out, int n, char** values, char**) {
      auto& text = *static_cast<std::string*>(out);
      for (int i = 0; i < n; ++i) text += (i ? "|" : "") + std::string(values[i] ? values[i] : "NULL");
      text += "\n";
      return 0;
    }, &rows, nullptr);
  }
  sqlite3_close(db);
  return rows;
}

// A report that arrives again (a sender that could not know its first post arrived, a copy
// through the second server) is answered as stored, kept once, and indexed as a repeat naming
// the earlier post; a receiver started again on the store still knows it.
TEST_F(CefcollectReceiver, ARepeatedReportIsAnsweredAsStoredAndKeptOnce) {
  const std::string report = Report("cd96", "acme", "6258");
  const std::string digest = tl::Sha256Hex(report.data(), report.size());
  EXPECT_EQ(CurlPost(server.Port(), "data=" + report, nullptr), 200);
  EXPECT_EQ(CurlPost(server.Port(), "data=" + report, nullptr), 200);
  server.Stop();
  cefcollect::CollectServer again(ReceiverOptions(store.path()), out);
  std::string error;
  ASSERT_TRUE(again.Start(error)) << error;
  EXPECT_EQ(CurlPost(again.Port(), "data=" + report, nullptr), 200);
  EXPECT_EQ(CurlPost(again.Port(), "data=" + Report("cd97", "acme", "6259"), nullptr), 200);
  again.Stop();

  EXPECT_TRUE(std::filesystem::exists(store.File("post-000001.body")));
  EXPECT_TRUE(std::filesystem::exists(store.File("post-000002.body")));
  EXPECT_FALSE(std::filesystem::exists(store.File("post-000003.body")));
  const std::vector<std::string> index = Lines(ReadFile(store.File(cefcollect::kIndexName)));
  ASSERT_EQ(index.size(), 4u);
  for (size_t i : {0, 1, 2}) {
    EXPECT_EQ(Field(index[i], "report_sha256"), digest) << index[i];
    EXPECT_EQ(Field(index[i], "answer"), "200") << index[i];
  }
  EXPECT_EQ(Field(index[0], "stored"), "post-000001.body");
  EXPECT_EQ(Field(index[0], "repeats"), "<missing>");
  for (size_t i : {1, 2}) {
    EXPECT_EQ(Field(index[i], "stored"), "null") << index[i];
    EXPECT_EQ(Field(index[i], "repeats"), "post-000001.body") << index[i];
  }
  EXPECT_NE(out.str().find("answered 200, a repeat of " + store.path() + "/post-000001.body, not stored again"),
            std::string::npos) << out.str();
  EXPECT_EQ(Query(store.path(), "SELECT sha256, machine_id, customer_id, udid, source FROM reports ORDER BY source"),
            digest + "|cd96|acme|6258|post-000001.body\n" + Field(index[3], "report_sha256") +
                "|cd97|acme|6259|post-000002.body\n");
  EXPECT_EQ(Query(store.path(), "SELECT status, stored, repeats, report_sha256 = '" + digest + "' FROM posts ORDER BY id"),
            "200|post-000001.body|NULL|1\n200|NULL|post-000001.body|1\n200|NULL|post-000001.body|1\n"
            "200|post-000002.body|NULL|0\n");
  // As private as the bodies.
  EXPECT_EQ(std::filesystem::status(store.File("reports.sqlite")).permissions(), std::filesystem::perms::owner_read |
                                                                                   std::filesystem::perms::owner_write);
  EXPECT_EQ(Query(store.path(), "SELECT module, has_data FROM report_modules WHERE report_sha256 = '" + digest +
                                    "' ORDER BY module"),
            "TunnelModule|1\nUiModule|0\n");
}

// What a report holds goes into the database as its bytes, quotes and all (every value is
// bound, none is SQL); bytes that are not UTF-8 go in as "base64:" text. A report stored before
// the database was there gets its row when the receiver starts.
TEST(CefcollectServer, TheDatabaseHoldsWhatTheReportsHoldAndCatchesUpWithTheStore) {
  testsupport::TempDir store;
  std::ostringstream out;
  const std::string customer = "x'); DROP TABLE reports; --\"\n";
  {
    cefcollect::CollectServer server(ReceiverOptions(store.path()), out);
    std::string error;
    ASSERT_TRUE(server.Start(error)) << error;
    EXPECT_EQ(CurlPost(server.Port(), "data=" + Report("cd96", customer, "\xff\xfe"), nullptr), 200);
    EXPECT_EQ(CurlPost(server.Port(), "data=d1:ai1ee", nullptr), 200);  // not a report: a post, no report row
  }
  EXPECT_EQ(Query(store.path(), "SELECT customer_id, udid FROM reports"), customer + "|base64://4=\n");
  EXPECT_EQ(Query(store.path(), "SELECT count(*) FROM posts"), "2\n");
  std::filesystem::remove(store.File("reports.sqlite"));
  std::filesystem::remove(store.File("reports.sqlite-wal"));
  std::filesystem::remove(store.File("reports.sqlite-shm"));
  cefcollect::CollectServer server(ReceiverOptions(store.path()), out);
  std::string error;
  ASSERT_TRUE(server.Start(error)) << error;
  server.Stop();
  EXPECT_EQ(Query(store.path(), "SELECT customer_id, source FROM reports"), customer + "|post-000001.body\n");
}

// Without the database the store is the bodies and the index, and a repeat is still kept once.
TEST(CefcollectServer, WithoutTheDatabaseARepeatIsStillKeptOnce) {
  testsupport::TempDir store;
  std::ostringstream out;
  CollectOptions o = ReceiverOptions(store.path());
  o.database = false;
  cefcollect::CollectServer server(o, out);
  std::string error;
  ASSERT_TRUE(server.Start(error)) << error;
  const std::string body = "data=" + Report("cd96", "acme", "6258");
  EXPECT_EQ(CurlPost(server.Port(), body, nullptr), 200);
  EXPECT_EQ(CurlPost(server.Port(), body, nullptr), 200);
  server.Stop();
  EXPECT_FALSE(std::filesystem::exists(store.File("reports.sqlite")));
  EXPECT_FALSE(std::filesystem::exists(store.File("post-000002.body")));
  const std::vector<std::string> index = Lines(ReadFile(store.File(cefcollect::kIndexName)));
  ASSERT_EQ(index.size(), 2u);
  EXPECT_EQ(Field(index[1], "repeats"), "post-000001.body");
}

// A sender that keeps its connection posts a whole queue over it, as to a fleet's server: the
// receiver does not end it after a handful of requests.
TEST_F(CefcollectReceiver, KeepsOneConnectionForAQueueOfPosts) {
  std::unique_ptr<CURL, CurlEasyFree> curl(curl_easy_init());
  const std::string url = "https://127.0.0.1:" + std::to_string(server.Port()) + "/";
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_CAINFO, SharedTestPki().caFile.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION,
                   +[](char*, size_t size, size_t count, void*) { return size * count; });
  const std::string body = "data=d1:ai1ee";
  curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.c_str());
  long connections = 0;
  for (int post = 0; post < 20; ++post) {
    ASSERT_EQ(curl_easy_perform(curl.get()), CURLE_OK) << post;
    long status = 0;
    long opened = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(curl.get(), CURLINFO_NUM_CONNECTS, &opened);
    EXPECT_EQ(status, 200) << post;
    connections += opened;
  }
  EXPECT_EQ(connections, 1);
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

// A raw TLS client that sends `request` as it is and then waits: the status of the receiver's
// answer (0 when there is none).
int RawRequest(int port, const std::string& request) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return 0;
  }
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  SSL* ssl = SSL_new(context);
  SSL_set_fd(ssl, fd);
  std::string answer;
  if (SSL_connect(ssl) == 1) {
    SSL_write(ssl, request.data(), static_cast<int>(request.size()));
    char buffer[4096];
    for (int n; answer.find("\r\n") == std::string::npos && (n = SSL_read(ssl, buffer, sizeof buffer)) > 0;) {
      answer.append(buffer, static_cast<size_t>(n));
    }
  }
  SSL_free(ssl);
  SSL_CTX_free(context);
  close(fd);
  return answer.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(answer.c_str() + 9) : 0;
}

// A post to `path` whose head announces `length` bytes of body, of which `body` is sent.
std::string RawPost(const std::string& path, const std::string& length, const std::string& body) {
  return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/octet-stream\r\n"
         "Content-Length: " + length + "\r\n\r\n" + body;
}

// Posts on another path are not the module's: 404, nothing stored, no --fail-first spent; every
// post has its line in the index, with its digest, answer and stored name; GET /health is 200.
TEST(CefcollectServer, TakesPostsOnItsPathOnlyAndIndexesEveryPost) {
  testsupport::TempDir store;
  std::ostringstream out;
  CollectOptions o = ReceiverOptions(store.path());
  o.path = "/feedback";
  o.failFirst = 1;
  cefcollect::CollectServer server(o, out);
  std::string error;
  ASSERT_TRUE(server.Start(error)) << error;
  const std::string base = "https://127.0.0.1:" + std::to_string(server.Port());
  EXPECT_FALSE(std::filesystem::exists(store.File(cefcollect::kIndexName)));  // made at the first post

  EXPECT_EQ(CurlPostTo(base + "/", "data=d1:ai1ee", nullptr), 404);
  EXPECT_EQ(CurlPostTo(base + "/feedback/x", "data=d1:ai1ee", nullptr), 404);
  EXPECT_EQ(CurlPostTo(base + "/feedback", "data=d1:ai1ee", nullptr), 503);
  EXPECT_EQ(CurlPostTo(base + "/feedback?id=7", "data=d1:bi2ee", nullptr), 200);
  EXPECT_EQ(CurlGet(base + "/health"), 200);
  EXPECT_EQ(CurlGet(base + "/feedback"), 404);
  // What a sender announces is not copied into the index unchecked.
  EXPECT_EQ(RawRequest(server.Port(), RawPost("/x\"y", "5,\"answer\":200", "")), 404);
  server.Stop();

  EXPECT_EQ(ReadFile(store.File("post-000001.body")), "data=d1:bi2ee");
  EXPECT_FALSE(std::filesystem::exists(store.File("post-000002.body")));
  const std::vector<std::string> index = Lines(ReadFile(store.File(cefcollect::kIndexName)));
  ASSERT_EQ(index.size(), 5u) << ReadFile(store.File(cefcollect::kIndexName));
  struct Row {
    const char* path;
    const char* answer;
    const char* stored;
  } const rows[] = {{"/", "404", "null"}, {"/feedback/x", "404", "null"},
                    {"/feedback", "503", "null"}, {"/feedback", "200", "post-000001.body"},
                    {"/x\\", "404", "null"}};
  for (size_t i = 0; i < index.size(); ++i) {
    EXPECT_EQ(index[i].front(), '{') << index[i];
    EXPECT_EQ(index[i].back(), '}') << index[i];
    EXPECT_EQ(Field(index[i], "peer"), "127.0.0.1") << index[i];
    EXPECT_EQ(Field(index[i], "path"), rows[i].path) << index[i];
    EXPECT_EQ(Field(index[i], "answer"), rows[i].answer) << index[i];
    EXPECT_EQ(Field(index[i], "stored"), rows[i].stored) << index[i];
    EXPECT_EQ(Field(index[i], "time").size(), std::string("2026-12-25T07:00:00.123Z").size()) << index[i];
  }
  EXPECT_EQ(Field(index[0], "sha256"), "null");  // refused unread
  EXPECT_EQ(Field(index[3], "size"), "13");
  EXPECT_EQ(Field(index[3], "sha256"), Sha256sum(store.File("post-000001.body")));
  // The log lines say when and from whom.
  EXPECT_EQ(Field(index[4], "size"), "null");
  EXPECT_EQ(index[4].find("\"answer\":200"), std::string::npos) << index[4];
  const std::vector<std::string> printed = Lines(out.str());
  ASSERT_EQ(printed.size(), 5u) << out.str();
  EXPECT_NE(printed[3].find(" 127.0.0.1 /feedback post 4: 13 bytes, answered 200, stored as "),
            std::string::npos) << printed[3];
  EXPECT_EQ(printed[3].find(Field(index[3], "time").substr(0, 11)), 0u) << printed[3];
}

// A path from outside is printed as the store's files write names: a byte that could end the
// line, and the backslash that starts an escape, as \xHH.
TEST(CefcollectIndex, APathIsPrintedOnOneLine) {
  std::ostringstream out;
  {
    cefcollect::PostBook book(ReceiverOptions(""), out);
    book.Refuse({"127.0.0.1", "/a\nb\\c\x7F"}, 404, "3");
  }
  EXPECT_NE(out.str().find(" 127.0.0.1 /a\\x0Ab\\x5Cc\\x7F post 1: 3 bytes, answered 404, not stored\n"),
            std::string::npos) << out.str();
}

// A 2xx tells the sender to delete its report: a body that could not be kept is answered 503.
// The size a sender announces is indexed as a JSON number or null, whatever its spelling.
TEST(CefcollectIndex, AnAnnouncedSizeIsAJsonNumberOrNull) {
  const std::pair<const char*, const char*> cases[] = {
      {"12", "12"}, {"007", "7"}, {"000", "0"}, {"-1", "null"}, {"", "null"}, {"1e3", "null"}};
  testsupport::TempDir store;
  std::ostringstream out;
  {
    cefcollect::PostBook book(ReceiverOptions(store.path()), out);
    for (const auto& c : cases) book.Refuse({"127.0.0.1", "/"}, 413, c.first);
  }
  const std::vector<std::string> index = Lines(ReadFile(store.File(cefcollect::kIndexName)));
  ASSERT_EQ(index.size(), std::size(cases));
  for (size_t i = 0; i < index.size(); ++i) {
    EXPECT_EQ(Field(index[i], "size"), cases[i].second) << cases[i].first << ": " << index[i];
  }
}

TEST(CefcollectServer, ABodyThatCannotBeStoredIsNotAcknowledged) {
  testsupport::TempDir parent;
  const std::string storeDir = parent.File("store");
  std::ostringstream out;
  cefcollect::CollectServer server(ReceiverOptions(storeDir), out);
  std::string error;
  ASSERT_TRUE(server.Start(error)) << error;
  std::filesystem::remove_all(storeDir);
  EXPECT_EQ(CurlPost(server.Port(), "data=d1:ai1ee", nullptr), 503);
  EXPECT_NE(out.str().find("answered 503, NOT stored: No such file or directory"), std::string::npos)
      << out.str();
}

// A pilot may listen on another address; the default stays 127.0.0.1.
TEST(CefcollectServer, ListensOnTheAddressItIsTold) {
  testsupport::TempDir store;
  std::ostringstream out;
  CollectOptions o = ReceiverOptions(store.path());
  o.bindAddress = "127.0.0.2";
  cefcollect::CollectServer server(o, out);
  std::string error;
  ASSERT_TRUE(server.Start(error)) << error;
  EXPECT_EQ(CurlPostTo("https://127.0.0.2:" + std::to_string(server.Port()) + "/", "data=x", nullptr), 200);
  server.Stop();
  EXPECT_EQ(ReadFile(store.File("post-000001.body")), "data=x");
  // The sender's address as the kernel chose it: a loopback one.
  EXPECT_EQ(Field(ReadFile(store.File(cefcollect::kIndexName)), "peer").rfind("127.", 0), 0u);
}

// A body that stops coming is no fault of the report: 408, so that the sender tries again, never
// the 400 that would make it put the report aside for good.
TEST(CefcollectServer, ABodyNotReadInTimeIsAnswered408) {
  testsupport::TempDir store;
  std::ostringstream out;
  CollectOptions o = ReceiverOptions(store.path());
  o.readTimeoutMs = 100;
  cefcollect::CollectServer server(o, out);
  std::string error;
  ASSERT_TRUE(server.Start(error)) << error;
  EXPECT_EQ(RawRequest(server.Port(), RawPost("/", "1000", std::string(10, 'x'))), 408);
  server.Stop();
  EXPECT_FALSE(std::filesystem::exists(store.File("post-000001.body")));
  EXPECT_NE(out.str().find("answered 408, not stored"), std::string::npos) << out.str();
  EXPECT_EQ(Field(ReadFile(store.File(cefcollect::kIndexName)), "answer"), "408");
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
class CefcollectWithAgent : public testsupport::AgentTest {
 protected:
  // The module's agent, with `primary` and `fallback` as its servers and the test CA as its trust,
  // posts `reports` (outbound names and their bytes) in one scan.
  void ScanAndPost(const std::string& primary, const std::string& fallback,
                   const std::vector<std::pair<std::string, std::string>>& reports) {
    ScopedEnv ca("TL_CA_FILE", SharedTestPki().caFile);
    ScopedEnv feedback("TL_FEEDBACK_URL", primary);
    ScopedEnv second("TL_FEEDBACK_FALLBACK_URL", fallback);
    uint32_t status = 1;
    CFarcallAgent agent(status, nullptr);
    ASSERT_TRUE(CFarcallAgentTestPeer::PrepareForScan(agent, DataDir()));
    for (const auto& [name, bytes] : reports) WriteFile(DataDir() + "outbound/" + name, bytes);
    EXPECT_TRUE(agent.ScanAndPostFile(1800));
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
  const std::string report = "d4:Namei7ee";
  ScanAndPost("https://127.0.0.1:" + std::to_string(server.Port()),
              "https://localhost:" + std::to_string(server.Port()), {{"feedback_data1.cef", report}});
  server.Stop();

  EXPECT_EQ(server.Posts(), 2u);
  EXPECT_EQ(ReadFile(store.path() + "/post-000001.body"), "data=" + report);
  const std::string printed = out.str();
  EXPECT_NE(printed.find("post 1: 16 bytes, answered 503"), std::string::npos) << printed;
  EXPECT_NE(printed.find("post 2: 16 bytes, answered 200, stored as"), std::string::npos) << printed;
  EXPECT_NE(printed.find("\"Name\""), std::string::npos) << printed;
}

// A receiver on another loopback address takes the module's posts, and its index lists each with
// the digest sha256sum gives for the stored body.
TEST_F(CefcollectWithAgent, AReceiverOnAnotherLoopbackAddressIndexesWhatTheModulePosts) {
  testsupport::TempDir store;
  CollectOptions o = ReceiverOptions(store.path());
  o.bindAddress = "127.0.0.2";
  std::ostringstream out;
  cefcollect::CollectServer server(o, out);
  std::string error;
  ASSERT_TRUE(server.Start(error)) << error;
  const std::string url = "https://127.0.0.2:" + std::to_string(server.Port());
  ScanAndPost(url, url, {{"feedback_data1.cef", "d4:Namei7ee"}, {"feedback_data2.cef", "d4:Namei8ee"}});
  server.Stop();

  const std::vector<std::string> index = Lines(ReadFile(store.File(cefcollect::kIndexName)));
  ASSERT_EQ(index.size(), 2u);
  for (const std::string& line : index) {
    EXPECT_EQ(Field(line, "answer"), "200") << line;
    const std::string stored = store.File(Field(line, "stored"));
    EXPECT_EQ(ReadFile(stored).rfind("data=d4:Name", 0), 0u) << line;
    EXPECT_EQ(Field(line, "sha256"), Sha256sum(stored)) << line;
    EXPECT_EQ(Field(line, "size"), std::to_string(ReadFile(stored).size())) << line;
  }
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
  ScanAndPost(url, url, {{"feedback_data1.cef", "d1:ai1ee"}});
  EXPECT_EQ(ReadFile(DataDir() + "rejected/feedback_data1.cef"), "d1:ai1ee");
  // Both servers took the post and refused it; a refused body is never stored.
  EXPECT_EQ(server.Posts(), 2u);
  EXPECT_NE(out.str().find("post 2: 13 bytes, answered 422\n"), std::string::npos)
      << out.str();
  // The index records both refusals; no body file stands beside it and the database.
  for (const auto& entry : std::filesystem::directory_iterator(store.path())) {
    EXPECT_EQ(entry.path().filename().string().rfind("post-", 0), std::string::npos);
  }
  EXPECT_EQ(Lines(ReadFile(store.File(cefcollect::kIndexName))).size(), 2u);
}

}  // namespace
