// Posting a 16 MiB report with PostDataFile to the cefcollect receiver, against the yardstick of a
// plain libcurl POST of the same bytes to the same receiver in the same run. Both make a fresh
// connection (TLS handshake included) per post. The ratio is the figure that matters.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "farcall/farcallagent/farcall_agent.h"
#include "hostservices/applog.h"
#include "platform/text_conversion.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_certs.h"
#include "tools/cefcollect/collect_server.h"

namespace {

constexpr size_t kReportSize = 16 * 1024 * 1024;

struct Rig {
  testsupport::TempDir dir;
  testsupport::TestPki pki = testsupport::MakeTestPki(dir.path());
  std::ostringstream receiverLog;
  std::unique_ptr<cefcollect::CollectServer> server;
  std::string url;
  std::string reportPath = dir.File("feedback_data1.cef");
  std::string body;  // "data=" and the report, for the yardstick
  std::unique_ptr<CFarcallAgent> agent;

  Rig() {
    cefcollect::CollectOptions o;
    o.certFile = pki.valid.certFile;
    o.keyFile = pki.valid.keyFile;
    o.port = 0;
    server = std::make_unique<cefcollect::CollectServer>(o, receiverLog);
    std::string error;
    if (!server->Start(error)) {
      std::cerr << "posting_bench: " << error << "\n";
      std::exit(1);
    }
    url = "https://127.0.0.1:" + std::to_string(server->Port());
    std::string report(kReportSize, '\0');
    for (size_t i = 0; i < report.size(); ++i) report[i] = static_cast<char>((i * 131) >> 7);
    testsupport::WriteFile(reportPath, report);
    body = "data=" + report;
    setenv("TL_CA_FILE", pki.caFile.c_str(), 1);
    setenv("TL_FEEDBACK_URL", url.c_str(), 1);
    setenv("TL_FEEDBACK_FALLBACK_URL", url.c_str(), 1);
    uint32_t status = 1;
    agent = std::make_unique<CFarcallAgent>(status, nullptr);
  }
  ~Rig() {
    tl::ScopedLogCapture quiet;  // the agent has no data directory to save its history in
    agent.reset();
  }
};

Rig& TheRig() {
  static Rig rig;
  return rig;
}

size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

void BM_PlainLibcurlPost(benchmark::State& state) {
  Rig& rig = TheRig();
  for (auto _ : state) {
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, rig.url.c_str());
    curl_easy_setopt(curl, CURLOPT_CAINFO, rig.pki.caFile.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, rig.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(rig.body.size()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Discard);
    // Without this type the receiver would parse the 16 MiB as a form and refuse it.
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/octet-stream");
    // Like the session: the body goes at once, without waiting for "100 Continue".
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    const CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    curl_slist_free_all(headers);
    if (rc != CURLE_OK) state.SkipWithError(curl_easy_strerror(rc));
    if (status != 200) state.SkipWithError("the receiver did not answer 200");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * rig.body.size()));
}

void BM_PostDataFile(benchmark::State& state) {
  Rig& rig = TheRig();
  const std::wstring path = platform::Utf8ToWide(rig.reportPath);
  tl::ScopedLogCapture quiet;
  for (auto _ : state) {
    if (!rig.agent->PostDataFile(path)) state.SkipWithError("PostDataFile failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * rig.body.size()));
}

BENCHMARK(BM_PlainLibcurlPost)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PostDataFile)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
