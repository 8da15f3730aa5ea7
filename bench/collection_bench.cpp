// A collection cycle over seven module files (read into the payload, the report file written and
// synced, the module files deleted; posting left out), for files of 1 MiB and of 10 MiB, beside its
// floor measured in the same run: reading the same bytes, writing them to one file and fsyncing
// it. Peak memory is given twice: the process's peak resident set above its resident set before
// the cycle (VmHWM, reset through /proc/self/clear_refs), and the heap counter. The module files
// are made here, report-like: blobs of a few KiB to 64 KiB and small event records, in the form
// the writer makes. The summary gives the ratios (bench/README.md records them).
//
//   collection_bench [benchmark flags]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/heap_meter.h"
#include "bench/median_reporter.h"
#include "farcall/bencode/bencode_dictionary.h"
#include "farcall/bencode/bencode_length.h"
#include "farcall/farcallagent/farcall_agent.h"
#include "hostservices/applog.h"
#include "platform/dir_reader.h"
#include "platform/text_conversion.h"
#include "tests/farcall/agent_test_peer.h"
#include "tests/support/temp_dir.h"

namespace {

// The seven modules of a cycle, each with its one tag.
const char* const kModules[][2] = {
    {"AccessMgrModule", "AccessMgrFarcallFile"}, {"FlowMonModule", "FlowMonFarcallFile"},
    {"PostureModule", "PostureFarcallFile"},     {"RoamGuardModule", "RoamGuardFarcallFile"},
    {"TunnelModule", "TunnelFarcallFile"},       {"WebFilterModule", "WebFilterFarcallFile"},
    {"TlAsModule", "PostureCheck"},
};

struct Fixture {
  std::unique_ptr<testsupport::TempDir> root;
  std::unique_ptr<testsupport::ScopedEnv> dataRoot;
  std::unique_ptr<CFarcallAgent> agent;
  std::vector<std::string> paths;  // the seven module files
  std::map<size_t, std::vector<std::string>> texts;  // their contents, by size
  std::string floorPath;
};

Fixture g;
std::map<std::string, double> g_peakRss;
std::map<std::string, double> g_peakHeap;

std::string Bytes(const std::string& s) { return std::to_string(s.size()) + ":" + s; }

// A module file of about `size` bytes: "blobs" (a dictionary of strings of 2 to 64 KiB), "events"
// (a list of small dictionaries) and "meta", keys in order, as the writer makes them.
std::string ModuleText(size_t size, uint32_t seed) {
  uint64_t state = 0x9e3779b97f4a7c15ULL ^ seed;
  const auto next = [&state] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<uint32_t>(state >> 33);
  };
  const std::string meta = Bytes("meta") + "d" + Bytes("module") + Bytes("m" + std::to_string(seed)) +
                           Bytes("version") + "i3ee";
  std::string text = "d" + Bytes("blobs") + "d";
  char key[32];
  for (int i = 0; text.size() < size * 6 / 10; ++i) {
    std::snprintf(key, sizeof key, "blob%06d", i);
    std::string blob(2048 + next() % (62 * 1024), '\0');
    for (char& c : blob) c = static_cast<char>('!' + next() % 90);
    text += Bytes(key) + Bytes(blob);
  }
  text += "e" + Bytes("events") + "l";
  for (int i = 0; text.size() + meta.size() + 120 < size; ++i) {
    text += "d" + Bytes("id") + "i" + std::to_string(i) + "e" + Bytes("kind") + Bytes("k" + std::to_string(next() % 16)) +
            Bytes("time") + "i" + std::to_string(1700000000 + next() % 100000000) + "e" + Bytes("value") + "i" +
            std::to_string(static_cast<int32_t>(next())) + "ee";
  }
  return text + "e" + meta + "e";
}

// Before each run: the module files in place, and no report or floor file left from the run before.
void WriteModuleFiles(size_t size) {
  const std::vector<std::string>& texts = g.texts[size];
  for (size_t i = 0; i < texts.size(); ++i) testsupport::WriteFile(g.paths[i], texts[i]);
  for (uint32_t n = 0; n <= CFarcallAgent::kHighestSequenceNumber; ++n) {
    const std::wstring report = g.agent->OutboundDirectory() + L"feedback_data" + std::to_wstring(n) + L".cef";
    unlink(platform::WideToUtf8(report).c_str());
  }
  unlink(g.floorPath.c_str());
}

// What a cycle does but posting: the module walk (a module whose data would take the report past
// what can be posted starts a further report), the reports written and synced, files removed.
void RunCycle() {
  CBencodeDictionary* moduleData = nullptr;
  g.agent->QualityData()->Get("ModuleData", moduleData, true);
  size_t reportLength = EncodedLength(g.agent->Payload());
  for (const auto& m : kModules) {
    g.agent->TakeModuleDataWithinBound(m[0], {m[1]}, moduleData, reportLength);
  }
  if (!g.agent->CreateBencodeFile(g.agent->OutboundDirectory() + L"feedback_data")) {
    std::fprintf(stderr, "collection_bench: the report was not written\n");
    std::exit(1);
  }
}

// The floor: the same bytes read, written to one new file and fsynced; nothing else.
void RunFloor() {
  std::vector<std::unique_ptr<char[]>> read;
  std::vector<size_t> sizes;
  for (const std::string& path : g.paths) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const off_t size = lseek(fd, 0, SEEK_END);
    std::unique_ptr<char[]> bytes(new char[static_cast<size_t>(size)]);
    if (pread(fd, bytes.get(), static_cast<size_t>(size), 0) != size) std::exit(1);
    close(fd);
    read.push_back(std::move(bytes));
    sizes.push_back(static_cast<size_t>(size));
  }
  const int out = open(g.floorPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  for (size_t i = 0; i < read.size(); ++i) {
    if (write(out, read[i].get(), sizes[i]) != static_cast<ssize_t>(sizes[i])) std::exit(1);
  }
  fsync(out);
  close(out);
}

void Measure(benchmark::State& state, const std::string& name, void (*work)(), size_t size) {
  WriteModuleFiles(size);
  g_peakRss[name] = static_cast<double>(heapmeter::MeasurePeakRss(work));
  WriteModuleFiles(size);
  g_peakHeap[name] = static_cast<double>(heapmeter::MeasurePeak(work));
  for (auto _ : state) {
    state.PauseTiming();
    WriteModuleFiles(size);  // the same page-cache state for the cycle and its floor
    state.ResumeTiming();
    work();
  }
  state.counters["peak_rss_MiB"] = g_peakRss[name] / (1024.0 * 1024.0);
  state.counters["peak_heap_MiB"] = g_peakHeap[name] / (1024.0 * 1024.0);
}


// The seven module files of one size into DIR, each named by its tag (TAG.ben), for the
// whole-process runs of bench/whole_process.py. A service takes TlAsModule's data only with both
// of its tags announced: its second file, ElevatedPostureCheck, is an empty dictionary.
int WriteModuleFilesTo(const std::string& dir, size_t size) {
  if (!platform::MakeDirectories(dir)) {
    std::fprintf(stderr, "collection_bench: cannot make %s\n", dir.c_str());
    return 1;
  }
  for (uint32_t i = 0; i < 7; ++i) testsupport::WriteFile(dir + "/" + kModules[i][1] + ".ben", ModuleText(size, i));
  testsupport::WriteFile(dir + "/ElevatedPostureCheck.ben", "de");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--write-module-files") {
    return WriteModuleFilesTo(argv[2], static_cast<size_t>(std::strtoull(argv[3], nullptr, 10)));
  }
  benchmark::Initialize(&argc, argv);
  g.root = std::make_unique<testsupport::TempDir>();
  const std::vector<size_t> kSizes = {1024 * 1024, 10 * 1024 * 1024 - 4096};  // within the 10 MiB bound
  for (const size_t size : kSizes) {
    for (uint32_t i = 0; i < 7; ++i) g.texts[size].push_back(ModuleText(size, i));
  }
  tl::CAppLog::SetSink(std::make_shared<tl::CapturingLogSink>());  // keep the run's output clean
  g.dataRoot = std::make_unique<testsupport::ScopedEnv>("TL_PROGRAMDATA", g.root->File("data"));
  uint32_t status = 1;
  g.agent = std::make_unique<CFarcallAgent>(status, nullptr);
  if (status != 0 || !CFarcallAgentTestPeer::PrepareForCollection(*g.agent)) {
    std::fprintf(stderr, "collection_bench: the agent did not initialise\n");
    return 1;
  }
  for (const auto& m : kModules) {
    g.paths.push_back(g.root->File(std::string(m[1]) + ".ben"));
    CFarcallAgentTestPeer::Announce(*g.agent, m[1], g.paths.back());
  }
  g.floorPath = g.root->File("floor.bin");

  for (const size_t size : kSizes) {
    for (const auto& [kind, work] : {std::pair{"cycle/", RunCycle}, std::pair{"floor/", RunFloor}}) {
      const std::string name = kind + std::to_string(size);
      benchmark::RegisterBenchmark(name.c_str(), [name, work = work, size](benchmark::State& state) {
        Measure(state, name, work, size);
      })->Unit(benchmark::kMillisecond)->UseRealTime();
    }
  }
  benchreport::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n");
  for (const size_t size : kSizes) {
    size_t total = 0;
    for (const std::string& text : g.texts[size]) total += text.size();
    const std::string arg = std::to_string(size);
    const benchreport::Result* cycle = reporter.Find("cycle/" + arg);
    const benchreport::Result* floor = reporter.Find("floor/" + arg);
    if (cycle == nullptr || floor == nullptr) continue;
    const double data = static_cast<double>(total);
    std::printf("7 x %zu bytes (%.1f MiB): cycle %.1f ms, floor %.1f ms, cycle / floor %.2f (target <= 2); "
                "peak RSS %.1f MiB = %.2f x the data (target <= 2.5), floor's %.2f; peak heap %.2f x the data\n",
                size, data / 1048576.0, cycle->time, floor->time, cycle->time / floor->time,
                g_peakRss["cycle/" + arg] / 1048576.0, g_peakRss["cycle/" + arg] / data,
                g_peakRss["floor/" + arg] / data, g_peakHeap["cycle/" + arg] / data);
  }
  g.agent.reset();
  benchmark::Shutdown();
  return 0;
}
