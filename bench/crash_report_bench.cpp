// A crash report for a dump of 12,000,000 bytes, about the largest whose report can still be posted
// (a 12 MiB dump's base64 makes a report above the 16 MiB posting limit, so none is written), read,
// base64, report file written and synced, beside a
// yardstick measured in the same run: OpenSSL's base64 of the same bytes into a buffer sized in
// advance, plus writing and syncing a file of the encoded size. The summary gives the ratios of
// time and the report's peak heap over the dump's size (bench/README.md records them).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>

#include "bench/heap_meter.h"
#include "bench/median_reporter.h"
#include "farcall/farcallagent/farcall_agent.h"
#include "hostservices/applog.h"
#include "platform/text_conversion.h"
#include "tests/farcall/agent_test_peer.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr size_t kDumpSize = 12000000;

struct Fixture {
  std::unique_ptr<testsupport::TempDir> root;
  std::unique_ptr<testsupport::ScopedEnv> dataRoot;
  std::unique_ptr<CFarcallAgent> agent;
  std::string dump;  // its path
  std::string bytes;
};
Fixture g;
size_t g_reportPeak = 0;

void RemoveReports() {
  for (uint32_t n = 0; n <= CFarcallAgent::kHighestSequenceNumber; ++n) {
    unlink(platform::WideToName(g.agent->OutboundDirectory() + L"crash_report" +
                                std::to_wstring(n) + L".cef")
               .c_str());
  }
}

void WriteCrashReport() {
  if (!g.agent->SaveCrashReportToDataFile(platform::NameToWide(g.dump), "TunnelModule")) {
    std::fprintf(stderr, "crash_report_bench: no report written\n");
    std::exit(1);
  }
}

void BM_CrashReport(benchmark::State& state) {
  g_reportPeak = heapmeter::MeasurePeak(WriteCrashReport);
  for (auto _ : state) {
    state.PauseTiming();
    RemoveReports();
    state.ResumeTiming();
    WriteCrashReport();
  }
  state.counters["peak_x_dump"] = static_cast<double>(g_reportPeak) / kDumpSize;
}

// OpenSSL's block encoder at its best, then a file of that size written and synced.
void BM_Yardstick(benchmark::State& state) {
  const std::string path = g.root->File("yardstick.b64");
  for (auto _ : state) {
    std::unique_ptr<unsigned char[]> text(new unsigned char[(kDumpSize + 2) / 3 * 4 + 1]);
    const int n = EVP_EncodeBlock(text.get(), reinterpret_cast<const unsigned char*>(g.bytes.data()),
                                  static_cast<int>(g.bytes.size()));
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    for (ssize_t at = 0; at < n;) {
      const ssize_t w = write(fd, text.get() + at, static_cast<size_t>(n - at));
      if (w <= 0) break;
      at += w;
    }
    fsync(fd);
    close(fd);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  g.root = std::make_unique<testsupport::TempDir>();
  g.bytes.resize(kDumpSize);
  std::mt19937_64 random(42);
  for (size_t i = 0; i < kDumpSize; i += 8) {
    const uint64_t v = random();
    for (size_t b = 0; b < 8 && i + b < kDumpSize; ++b) g.bytes[i + b] = static_cast<char>(v >> (8 * b));
  }
  g.dump = g.root->File("crash.dmp");
  testsupport::WriteFile(g.dump, g.bytes);
  tl::CAppLog::SetSink(std::make_shared<tl::CapturingLogSink>());
  g.dataRoot = std::make_unique<testsupport::ScopedEnv>("TL_PROGRAMDATA", g.root->File("data"));
  uint32_t status = 1;
  g.agent = std::make_unique<CFarcallAgent>(status, nullptr);
  if (status != 0 || !CFarcallAgentTestPeer::PrepareForCollection(*g.agent)) {
    std::fprintf(stderr, "crash_report_bench: the agent did not initialise\n");
    return 1;
  }
  benchmark::RegisterBenchmark("BM_CrashReport", BM_CrashReport)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("BM_Yardstick", BM_Yardstick)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchreport::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const benchreport::Result* first = reporter.Find("BM_CrashReport");
  const benchreport::Result* second = reporter.Find("BM_Yardstick");
  if (first != nullptr && second != nullptr) {
    std::printf("\ncrash report / yardstick: time %.2f (target <= 1.5), peak heap %.2f x the dump "
                "(target <= 3)\n",
                first->time / second->time,
                static_cast<double>(g_reportPeak) / kDumpSize);
  }
  RemoveReports();
  g.agent.reset();
  benchmark::Shutdown();
  return 0;
}
