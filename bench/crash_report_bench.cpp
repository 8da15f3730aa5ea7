// A crash report for dumps of 1, 4 and 12 MB (12,000,000 bytes is about the largest whose report
// can still be posted): the dump read, its base64 made, the report file written and synced, the
// history saved; beside its floor measured in the same run: the same dump read from its file,
// OpenSSL's base64 of it into a buffer sized in advance, a new file of the encoded size written and
// synced (the file removed outside the timed part). The summary gives the ratios of time, and the
// report's peak resident set and peak heap over the dump's size; then the two timed in turn,
// round by round (bench/README.md records them).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/heap_meter.h"
#include "bench/median_reporter.h"
#include "farcall/farcallagent/farcall_agent.h"
#include "hostservices/applog.h"
#include "platform/text_conversion.h"
#include "tests/farcall/agent_test_peer.h"
#include "tests/support/temp_dir.h"

namespace {

const size_t kDumpSizes[] = {1000000, 4000000, 12000000};

struct Fixture {
  std::unique_ptr<testsupport::TempDir> root;
  std::unique_ptr<testsupport::ScopedEnv> dataRoot;
  std::unique_ptr<CFarcallAgent> agent;
  std::map<size_t, std::string> dumps;  // their paths, by size
  std::string floorPath;
};
Fixture g;
std::map<std::string, size_t> g_peakHeap;
std::map<std::string, size_t> g_peakRss;

void RemoveReports() {
  for (uint32_t n = 0; n <= CFarcallAgent::kHighestSequenceNumber; ++n) {
    unlink(platform::WideToName(g.agent->OutboundDirectory() + L"crash_report" +
                                std::to_wstring(n) + L".cef")
               .c_str());
  }
  unlink(g.floorPath.c_str());
}

// The report alone, as each of a check's reports is written.
void WriteReportAlone(size_t size) {
  if (!g.agent->SaveCrashReportToDataFile(platform::NameToWide(g.dumps[size]), "TunnelModule")) {
    std::fprintf(stderr, "crash_report_bench: no report written\n");
    std::exit(1);
  }
}

// A check of one dump: its report, then the history saved once, as the check saves it.
void WriteCrashReport(size_t size) {
  WriteReportAlone(size);
  if (!g.agent->SaveHistoryFile()) std::exit(1);
}

// The floor: the dump read, OpenSSL's block encoder at its best, a new file written and synced.
void WriteFloor(size_t size) {
  std::unique_ptr<unsigned char[]> dump(new unsigned char[size]);
  const int in = open(g.dumps[size].c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0 || pread(in, dump.get(), size, 0) != static_cast<ssize_t>(size)) std::exit(1);
  close(in);
  std::unique_ptr<unsigned char[]> text(new unsigned char[(size + 2) / 3 * 4 + 1]);
  const int n = EVP_EncodeBlock(text.get(), dump.get(), static_cast<int>(size));
  const int fd = open(g.floorPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  for (ssize_t at = 0; at < n;) {
    const ssize_t w = write(fd, text.get() + at, static_cast<size_t>(n - at));
    if (w <= 0) std::exit(1);
    at += w;
  }
  fsync(fd);
  close(fd);
}

void Measure(benchmark::State& state, const std::string& name, void (*work)(size_t), size_t size) {
  RemoveReports();
  g_peakRss[name] = heapmeter::MeasurePeakRss([&] { work(size); });
  RemoveReports();
  g_peakHeap[name] = heapmeter::MeasurePeak([&] { work(size); });
  for (auto _ : state) {
    state.PauseTiming();
    RemoveReports();
    state.ResumeTiming();
    work(size);
  }
}

// The report (with and without the history save) and its floor timed in turn, the order reversed
// every round, each from a clean outbound directory: a shared machine's drift (and the disk's,
// which the syncs wait on) lands on all alike. The ratios of each round, in real time and in the
// thread's CPU time (user and kernel, without the waits for the disk); their medians and quartiles.
void PrintPaired(size_t size) {
  struct Times {
    double real;
    double cpu;
  };
  const auto cpuNow = [] {
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
  };
  const auto timed = [size, &cpuNow](void (*work)(size_t)) {
    RemoveReports();
    const double cpu = cpuNow();
    const auto start = std::chrono::steady_clock::now();
    work(size);
    return Times{std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                 cpuNow() - cpu};
  };
  std::vector<double> ratios[4];  // real and CPU: with the history save, then the report alone
  for (int round = 0; round < 41; ++round) {
    Times times[3] = {};  // report with the history save, report alone, floor
    void (*const works[3])(size_t) = {WriteCrashReport, WriteReportAlone, WriteFloor};
    for (int i = 0; i < 3; ++i) {
      const int k = round % 2 == 0 ? i : 2 - i;
      times[k] = timed(works[k]);
    }
    ratios[0].push_back(times[0].real / times[2].real);
    ratios[1].push_back(times[0].cpu / times[2].cpu);
    ratios[2].push_back(times[1].real / times[2].real);
    ratios[3].push_back(times[1].cpu / times[2].cpu);
  }
  RemoveReports();
  const char* const names[2] = {"report and history save", "report alone"};
  for (int i = 0; i < 2; ++i) {
    std::printf("dump of %zu bytes, paired, %s / floor (41 rounds):", size, names[i]);
    for (int j = 0; j < 2; ++j) {
      std::vector<double>& r = ratios[2 * i + j];
      std::sort(r.begin(), r.end());
      std::printf(" %s median %.2f, quartiles %.2f-%.2f%s", j == 0 ? "real" : "CPU", r[r.size() / 2],
                  r[r.size() / 4], r[r.size() * 3 / 4], j == 0 ? ";" : "\n");
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  g.root = std::make_unique<testsupport::TempDir>();
  std::mt19937_64 random(42);
  for (const size_t size : kDumpSizes) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; i += 8) {
      const uint64_t v = random();
      for (size_t b = 0; b < 8 && i + b < size; ++b) bytes[i + b] = static_cast<char>(v >> (8 * b));
    }
    g.dumps[size] = g.root->File("crash" + std::to_string(size) + ".dmp");
    testsupport::WriteFile(g.dumps[size], bytes);
  }
  g.floorPath = g.root->File("floor.b64");
  tl::CAppLog::SetSink(std::make_shared<tl::CapturingLogSink>());
  g.dataRoot = std::make_unique<testsupport::ScopedEnv>("TL_PROGRAMDATA", g.root->File("data"));
  uint32_t status = 1;
  g.agent = std::make_unique<CFarcallAgent>(status, nullptr);
  if (status != 0 || !CFarcallAgentTestPeer::PrepareForCollection(*g.agent)) {
    std::fprintf(stderr, "crash_report_bench: the agent did not initialise\n");
    return 1;
  }
  for (const size_t size : kDumpSizes) {
    for (const auto& [kind, work] : {std::pair{"report/", WriteCrashReport}, std::pair{"floor/", WriteFloor}}) {
      const std::string name = kind + std::to_string(size);
      benchmark::RegisterBenchmark(name.c_str(), [name, work = work, size](benchmark::State& state) {
        Measure(state, name, work, size);
      })->Unit(benchmark::kMillisecond)->UseRealTime();
    }
  }
  benchreport::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n");
  for (const size_t size : kDumpSizes) {
    const std::string arg = std::to_string(size);
    const benchreport::Result* report = reporter.Find("report/" + arg);
    const benchreport::Result* floor = reporter.Find("floor/" + arg);
    if (report == nullptr || floor == nullptr) continue;
    const double dump = static_cast<double>(size);
    std::printf("dump of %zu bytes: report %.1f ms, floor %.1f ms, report / floor %.2f (target <= 1.25); "
                "peak RSS %.2f x the dump (target <= 2.5), floor's %.2f; peak heap %.2f x the dump\n",
                size, report->time, floor->time, report->time / floor->time,
                static_cast<double>(g_peakRss["report/" + arg]) / dump,
                static_cast<double>(g_peakRss["floor/" + arg]) / dump,
                static_cast<double>(g_peakHeap["report/" + arg]) / dump);
  }
  for (const size_t size : kDumpSizes) {
    const std::string arg = std::to_string(size);
    if (reporter.Find("report/" + arg) != nullptr && reporter.Find("floor/" + arg) != nullptr) {
      PrintPaired(size);
    }
  }
  RemoveReports();
  g.agent.reset();
  benchmark::Shutdown();
  return 0;
}
