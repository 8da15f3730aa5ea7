// A collection cycle over seven module files of about 1 MiB each, cut from the generator's
// report-like input (read into the payload, the report file written and synced, the module files
// deleted; posting left out), beside the sum of its parts measured alone in the same run: loading
// the seven files with the module's reader, and writing one list holding the seven trees. The
// summary gives the ratios of time and peak heap (bench/README.md records them).
//
//   collection_bench [benchmark flags] [INPUT_DIR]   (INPUT_DIR defaults to bench/inputs)
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_inputs.h"
#include "bench/heap_meter.h"
#include "bench/median_reporter.h"
#include "farcall/bencode/bencode_dictionary.h"
#include "farcall/bencode/bencode_list.h"
#include "farcall/bencode/bencode_stream.h"
#include "farcall/farcallagent/farcall_agent.h"
#include "hostservices/applog.h"
#include "platform/text_conversion.h"
#include "tests/farcall/agent_test_peer.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr size_t kModuleFileSize = 1024 * 1024;

// The seven modules of a cycle, each with its one tag.
const char* const kModules[][2] = {
    {"AccessMgrModule", "AccessMgrFarcallFile"}, {"FlowMonModule", "FlowMonFarcallFile"},
    {"PostureModule", "PostureFarcallFile"},     {"RoamGuardModule", "RoamGuardFarcallFile"},
    {"TunnelModule", "TunnelFarcallFile"},       {"WebFilterModule", "WebFilterFarcallFile"},
    {"TlAsModule", "PostureCheck"},
};

struct Fixture {
  std::unique_ptr<testsupport::TempDir> root;
  std::vector<std::string> texts;  // the seven module files' contents
  std::vector<std::string> paths;
  std::unique_ptr<testsupport::ScopedEnv> dataRoot;
  std::unique_ptr<CFarcallAgent> agent;
  std::string reportPath;  // where the parts write their list
};

Fixture g;
std::map<std::string, size_t> g_peaks;

std::string TextOf(CBencode& value) {
  CBencodeStream stream(L"", false);
  value.Externalize(stream);
  return std::string(stream.Content());
}

std::string KeyText(const std::string& key) { return std::to_string(key.size()) + ":" + key; }

// Seven dictionaries of about 1 MiB with the report-like input's mix: a share of its blobs and of
// its small event records, and its "meta" and 64-deep "nested" entries, keys in order.
std::vector<std::string> CutModuleFiles(const std::string& mixedPath) {
  int status = 0;
  CBencodeDictionary mixed(platform::Utf8ToWide(mixedPath), status);
  CBencodeDictionary* blobs = nullptr;
  CBencodeDictionary* meta = nullptr;
  CBencodeDictionary* nested = nullptr;
  CBencodeList* events = nullptr;
  if (status != 0 || !mixed.Get("blobs", blobs, false) || !mixed.Get("events", events, false) ||
      !mixed.Get("meta", meta, false) || !mixed.Get("nested", nested, false)) {
    return {};
  }
  const std::string tail = KeyText("meta") + TextOf(*meta) + KeyText("nested") + TextOf(*nested);
  std::vector<std::string> texts;
  size_t blob = 0;
  size_t event = 0;
  for (int file = 0; file < 7; ++file) {
    std::string text = "d" + KeyText("blobs") + "d";
    for (size_t taken = 0; blob < blobs->Count() && (taken == 0 || text.size() < 600 * 1024);
         ++blob, ++taken) {
      text += KeyText(blobs->KeyAt(blob)) + TextOf(*blobs->ValueAt(blob));
    }
    text += "e" + KeyText("events") + "l";
    while (event < events->Count() && text.size() + tail.size() + 3 < kModuleFileSize) {
      text += TextOf(*(*events)[event++]);
    }
    texts.push_back(text + "e" + tail + "e");
  }
  return texts;
}

// Before each run: the module files in place, and no report left from the run before.
void WriteModuleFiles() {
  for (size_t i = 0; i < g.texts.size(); ++i) testsupport::WriteFile(g.paths[i], g.texts[i]);
  for (uint32_t n = 0; n <= CFarcallAgent::kHighestSequenceNumber; ++n) {
    const std::wstring report = g.agent->OutboundDirectory() + L"feedback_data" + std::to_wstring(n) + L".cef";
    unlink(platform::WideToUtf8(report).c_str());
  }
}

// What a cycle does but posting: the module walk, the report written and synced, files removed.
void RunCycle() {
  CBencodeDictionary* moduleData = nullptr;
  g.agent->QualityData()->Get("ModuleData", moduleData, true);
  for (const auto& m : kModules) g.agent->GetModuleData(m[0], {m[1]}, *moduleData);
  if (!g.agent->CreateBencodeFile(g.agent->OutboundDirectory() + L"feedback_data")) {
    std::fprintf(stderr, "collection_bench: the report was not written\n");
    std::exit(1);
  }
}

// The parts alone: the seven loads, then one list holding the seven trees written to a file.
void RunParts() {
  CBencodeList list(false);
  for (const std::string& path : g.paths) {
    int status = 0;
    CBencodeDictionary* d = new CBencodeDictionary(platform::Utf8ToWide(path), status);
    list.Append(d);
  }
  list.SetFile(platform::Utf8ToWide(g.reportPath));
  if (list.Externalize() != 0) {
    std::fprintf(stderr, "collection_bench: the list was not written\n");
    std::exit(1);
  }
}

void Record(benchmark::State& state, const std::string& name, size_t peak) {
  g_peaks[name] = peak;
  state.counters["peak_MiB"] = static_cast<double>(peak) / (1024.0 * 1024.0);
}

void BM_Cycle(benchmark::State& state) {
  WriteModuleFiles();
  const size_t peak = heapmeter::MeasurePeak(RunCycle);
  for (auto _ : state) {
    state.PauseTiming();
    WriteModuleFiles();
    state.ResumeTiming();
    RunCycle();
  }
  Record(state, "cycle", peak);
}

void BM_Parts(benchmark::State& state) {
  WriteModuleFiles();
  const size_t peak = heapmeter::MeasurePeak(RunParts);
  for (auto _ : state) {
    state.PauseTiming();
    WriteModuleFiles();  // the same page-cache state as the cycle's reads
    state.ResumeTiming();
    RunParts();
  }
  Record(state, "parts", peak);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const std::string inputs = argc > 1 ? argv[1] : FARCALL_BENCH_DEFAULT_INPUTS;
  g.root = std::make_unique<testsupport::TempDir>();
  const std::vector<benchinputs::Input> found =
      benchinputs::Prepare(inputs, g.root->path(), {"mixed10M"});
  if (found.empty()) {
    std::fprintf(stderr, "collection_bench: mixed10M.ben not found in %s\n", inputs.c_str());
    return 1;
  }
  g.texts = CutModuleFiles(found[0].path);
  if (g.texts.size() != 7) {
    std::fprintf(stderr, "collection_bench: could not cut seven module files\n");
    return 1;
  }
  tl::CAppLog::SetSink(std::make_shared<tl::CapturingLogSink>());  // keep the run's output clean
  g.dataRoot = std::make_unique<testsupport::ScopedEnv>("TL_PROGRAMDATA", g.root->File("data"));
  uint32_t status = 1;
  g.agent = std::make_unique<CFarcallAgent>(status, nullptr);
  if (status != 0 || !CFarcallAgentTestPeer::PrepareForCollection(*g.agent)) {
    std::fprintf(stderr, "collection_bench: the agent did not initialise\n");
    return 1;
  }
  size_t total = 0;
  for (size_t i = 0; i < g.texts.size(); ++i) {
    g.paths.push_back(g.root->File(std::string(kModules[i][1]) + ".ben"));
    CFarcallAgentTestPeer::Announce(*g.agent, kModules[i][1], g.paths.back());
    total += g.texts[i].size();
  }
  g.reportPath = g.root->File("parts.cef");
  std::printf("seven module files, %zu bytes in all\n", total);

  benchmark::RegisterBenchmark("BM_Cycle", BM_Cycle)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("BM_Parts", BM_Parts)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchreport::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const benchreport::Result* first = reporter.Find("BM_Cycle");
  const benchreport::Result* second = reporter.Find("BM_Parts");
  if (first != nullptr && second != nullptr) {
    std::printf("\ncycle / parts: time %.2f (target <= 1.3), peak heap %.2f (target <= 1.2)\n",
                first->time / second->time,
                static_cast<double>(g_peaks["cycle"]) / static_cast<double>(g_peaks["parts"]));
  }
  g.agent.reset();
  benchmark::Shutdown();
  return 0;
}
