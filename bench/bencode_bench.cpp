// Loading a file into a dictionary and writing a list to a file, on the generator's inputs, beside
// a yardstick measured in the same run: reading the same file into memory and copying its bytes
// once. The summary at the end gives the ratios (bench/README.md records them).
//
//   bencode_bench [benchmark flags] [INPUT_DIR]   (INPUT_DIR defaults to bench/inputs)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_inputs.h"
#include "bench/heap_meter.h"
#include "bench/libtorrent_bench.h"
#include "bench/median_reporter.h"
#include "farcall/bencode/bencode_dictionary.h"
#include "farcall/bencode/bencode_length.h"
#include "farcall/bencode/bencode_list.h"
#include "farcall/bencode/bencode_stream.h"
#include "farcall/bencode/bencode_text_writer.h"
#include "platform/text_conversion.h"

namespace {

// Memory peaks use this binary unit, while PrintSummary's file sizes and speeds use 1e6 bytes;
// mixing the two would skew a figure by about 5%.
constexpr double kMiB = 1024.0 * 1024.0;

// Stores the peak as user counters of the run. PrintSummary looks up "peak_MiB" by that exact name
// and shows 0.0 if it is absent, so the two must change together.
void SetPeak(benchmark::State& state, size_t peakAbove, size_t fileSize) {
  state.counters["peak_MiB"] = static_cast<double>(peakAbove) / kMiB;
  state.counters["peak_x_file"] = static_cast<double>(peakAbove) / static_cast<double>(fileSize);
}

// Read the file into memory and copy its bytes once.
void Yardstick(benchmark::State& state, const benchinputs::Input& input) {
  for (auto _ : state) {
    const int fd = open(input.path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    fstat(fd, &st);
    // A plain new char[] leaves the bytes uninitialised; std::make_unique<char[]>(n) would zero
    // them first and add a pass over memory to the yardstick.
    std::unique_ptr<char[]> text(new char[static_cast<size_t>(st.st_size)]);
    size_t got = 0;
    while (got < static_cast<size_t>(st.st_size)) {
      const ssize_t n = read(fd, text.get() + got, static_cast<size_t>(st.st_size) - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    close(fd);
    std::unique_ptr<char[]> copy(new char[got]);
    std::memcpy(copy.get(), text.get(), got);
    // Nothing reads the copy, so without these two calls the optimiser could drop the memcpy and
    // the yardstick would come out too fast.
    benchmark::DoNotOptimize(copy.get());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(input.size));
}

void Load(benchmark::State& state, const benchinputs::Input& input) {
  const std::wstring path = platform::Utf8ToWide(input.path);
  const size_t peak = heapmeter::MeasurePeak([&] {
    int status = 0;
    CBencodeDictionary d(path, status);
    if (status != 0 || d.Count() == 0) state.SkipWithError("load failed");
  });
  const long faultsBefore = heapmeter::MinorFaults();
  for (auto _ : state) {
    int status = 0;
    auto* d = new CBencodeDictionary(path, status);
    benchmark::DoNotOptimize(d);
    state.PauseTiming();
    delete d;
    state.ResumeTiming();
  }
  heapmeter::SetFaultsPerIteration(state, faultsBefore);
  SetPeak(state, peak, input.size);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(input.size));
}

// The loaded file as the single item of a list, as a report holds its parts.
std::unique_ptr<CBencodeList> LoadAsList(const benchinputs::Input& input) {
  auto list = std::make_unique<CBencodeList>(false);
  int status = 0;
  CBencodeDictionary* d = new CBencodeDictionary(platform::Utf8ToWide(input.path), status);
  list->Append(d);
  return list;
}

// The file write path's encoding, as CBencodeList::Externalize does it: the length walk, one
// buffer of that length, the text written into it.
void Encode(benchmark::State& state, const benchinputs::Input& input) {
  // The tree is loaded once, before the loop, so the loop times encoding alone.
  const auto list = LoadAsList(input);
  CBencodeStream stream(L"", false);
  for (auto _ : state) {
    const size_t length = EncodedLength(*list);
    char* text = stream.PrepareText(length, bencode::kWriteSpare);
    // WriteText returns the end of what it wrote, which must agree with the separate length walk.
    // A list holding the dictionary d1:ai5ee encodes as ld1:ai5eee, 10 bytes, so the end must be
    // text + 10.
    if (bencode::WriteText(*list, text) != text + length) state.SkipWithError("encode failed");
    benchmark::DoNotOptimize(stream.Content().data());
    benchmark::ClobberMemory();
    // Reset counts as part of the timed work here, as it does in PrintPairedEncode.
    stream.Reset();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(input.size));
}

// SetFile and Externalize: encode, write, fsync, rename into place, fsync the directory.
void Write(benchmark::State& state, const benchinputs::Input& input, const std::string& outDir) {
  const auto list = LoadAsList(input);
  // The path is set once, so each iteration writes the same .cef file; main removes it after the
  // summary.
  list->SetFile(platform::Utf8ToWide(outDir + "/" + input.name + ".cef"));
  for (auto _ : state) {
    if (list->Externalize() != 0) state.SkipWithError("write failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(input.size));
}

// What any durable write of the same bytes costs: write them to a new file and fsync it.
void WriteYardstick(benchmark::State& state, const benchinputs::Input& input, const std::string& outDir) {
  const std::string bytes = benchinputs::ReadWhole(input.path);
  const std::string path = outDir + "/" + input.name + ".yard";
  for (auto _ : state) {
    // The first iteration creates the file and later ones truncate it, so every pass writes the
    // full length again from offset 0.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    // Without the fsync the writes could return with the data still only in the page cache, and
    // the figure would leave out the wait for storage that Externalize also pays.
    fsync(fd);
    close(fd);
  }
  std::remove(path.c_str());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(input.size));
}

// Destroying a loaded dictionary (the load itself is not timed); with `merged`, also the next
// allocation of 64 KiB, at which glibc merges the small blocks freed before (whichever free or
// allocation first asks for a large block pays that merge).
void Free(benchmark::State& state, const benchinputs::Input& input, bool merged) {
  const std::wstring path = platform::Utf8ToWide(input.path);
  for (auto _ : state) {
    state.PauseTiming();
    int status = 0;
    auto* d = new CBencodeDictionary(path, status);
    benchmark::DoNotOptimize(d);
    state.ResumeTiming();
    delete d;
    if (merged) heapmeter::AllocateLargeBlock();
  }
}

// The same tree built through the values' own API, as the agent builds its trees: `from` walked and
// each value made anew by Set and Append.
void CopyInto(const CBencodeDictionary& from, CBencodeDictionary& to);

void CopyInto(const CBencodeList& from, CBencodeList& to) {
  for (size_t i = 0; i < from.Count(); ++i) {
    const CBencode* item = from.ItemAt(i);
    switch (item->Type()) {
      case BencodeType::Integer: to.Append(item->IntegerValue()); break;
      case BencodeType::String: to.Append(item->StringValue()); break;
      case BencodeType::List: {
        CBencodeList* list = nullptr;
        to.Append(list);
        CopyInto(static_cast<const CBencodeList&>(*item), *list);
        break;
      }
      case BencodeType::Dictionary: {
        CBencodeDictionary* dictionary = nullptr;
        to.Append(dictionary);
        CopyInto(static_cast<const CBencodeDictionary&>(*item), *dictionary);
        break;
      }
    }
  }
}

void CopyInto(const CBencodeDictionary& from, CBencodeDictionary& to) {
  for (size_t i = 0; i < from.Count(); ++i) {
    const std::string& key = from.KeyAt(i);
    const CBencode* value = from.ValueAt(i);
    switch (value->Type()) {
      case BencodeType::Integer: to.Set(key, value->IntegerValue()); break;
      case BencodeType::String: to.Set(key, value->StringValue()); break;
      case BencodeType::List: {
        CBencodeList* list = nullptr;
        to.Get(key, list, true);
        CopyInto(static_cast<const CBencodeList&>(*value), *list);
        break;
      }
      case BencodeType::Dictionary: {
        CBencodeDictionary* dictionary = nullptr;
        to.Get(key, dictionary, true);
        CopyInto(static_cast<const CBencodeDictionary&>(*value), *dictionary);
        break;
      }
    }
  }
}

// Building the loaded tree's copy through the API (the source is loaded once, untimed); with
// `timeFree`, the free of each copy is timed instead of its build.
void Build(benchmark::State& state, const benchinputs::Input& input, bool timeFree) {
  int status = 0;
  const CBencodeDictionary source(platform::Utf8ToWide(input.path), status);
  for (auto _ : state) {
    if (timeFree) state.PauseTiming();
    auto* copy = new CBencodeDictionary(true);
    CopyInto(source, *copy);
    benchmark::DoNotOptimize(copy);
    if (timeFree) state.ResumeTiming();
    else state.PauseTiming();
    delete copy;
    if (!timeFree) state.ResumeTiming();
  }
}

// Ours and libtorrent's work timed in turn, the order swapped every round, so that whatever the
// shared machine does lands on both alike; each call answers the seconds it timed. The median and
// quartiles of the rounds' ratios.
void PrintPaired(const char* what, const std::function<double()>& ours, const std::function<double()>& theirs) {
  ours();
  theirs();  // warm both
  std::vector<double> ratios;
  for (int round = 0; round < 41; ++round) {
    double a = 0;
    double b = 0;
    if (round % 2 == 0) {
      a = ours();
      b = theirs();
    } else {
      b = theirs();
      a = ours();
    }
    ratios.push_back(a / b);
  }
  std::sort(ratios.begin(), ratios.end());
  std::printf("  paired %s: median %.2f, quartiles %.2f-%.2f (41 rounds)\n", what, ratios[ratios.size() / 2],
              ratios[ratios.size() / 4], ratios[ratios.size() * 3 / 4]);
}

double Timed(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void PrintPairedEncode(const benchinputs::Input& input) {
  const std::function<void()> theirs = libtorrentbench::MakeEncoder(input);
  if (!theirs) return;
  const auto list = LoadAsList(input);
  CBencodeStream stream(L"", false);
  const auto ours = [&] {
    const size_t length = EncodedLength(*list);
    char* text = stream.PrepareText(length, bencode::kWriteSpare);
    bencode::WriteText(*list, text);
    benchmark::DoNotOptimize(text);
    benchmark::ClobberMemory();
    stream.Reset();
  };
  PrintPaired("encode, ours / libtorrent's into a sized buffer", [&] { return Timed(ours); },
              [&] { return Timed(theirs); });
}

// The loads paired as the encodes are; each tree is freed after its timing.
void PrintPairedLoad(const benchinputs::Input& input) {
  const std::function<std::shared_ptr<void>()> load = libtorrentbench::MakeLoader(input);
  if (!load) return;
  const std::wstring path = platform::Utf8ToWide(input.path);
  PrintPaired("load, ours / libtorrent's bdecode and entry tree",
              [&] {
                std::unique_ptr<CBencodeDictionary> d;
                const double seconds = Timed([&] {
                  int status = 0;
                  d = std::make_unique<CBencodeDictionary>(path, status);
                });
                return seconds;
              },
              [&] {
                std::shared_ptr<void> tree;
                return Timed([&] { tree = load(); });
              });
}

void PrintSummary(const benchreport::MedianReporter& results, const std::vector<benchinputs::Input>& inputs) {
  std::printf("\nSummary (times are per file; ratio = this / that, measured in this run)\n");
  for (const auto& input : inputs) {
    const double mb = static_cast<double>(input.size) / 1e6;
    const auto get = [&](const std::string& kind) { return results.Find(kind + "/" + input.name); };
    const auto peak = [](const benchreport::Result* r) {
      const auto it = r->counters.find("peak_MiB");
      return it == r->counters.end() ? 0.0 : it->second;
    };
    const benchreport::Result* yard = get("yardstick");
    const benchreport::Result* load = get("load");
    const benchreport::Result* encode = get("encode");
    const benchreport::Result* write = get("write");
    const benchreport::Result* writeYard = get("write_yardstick");
    const benchreport::Result* free = get("free");
    const benchreport::Result* ltLoad = get("lt_load");
    const benchreport::Result* ltEncode = get("lt_encode");
    const benchreport::Result* ltFree = get("lt_free");
    const benchreport::Result* merged = get("free_merged");
    const benchreport::Result* ltMerged = get("lt_free_merged");
    std::printf("%s (%.1f MB)\n", input.name.c_str(), mb);
    if (yard && load) {
      std::printf("  load %.1f ms = %.2f x yardstick (%.1f ms); %.0f MB/s; peak %.1f MiB = %.2f x file\n",
                  load->time, load->time / yard->time, yard->time, mb / (load->time / 1e3), peak(load),
                  peak(load) * kMiB / static_cast<double>(input.size));
    }
    if (load && encode) {
      std::printf("  encode %.1f ms, %.0f MB/s = %.2f x load speed\n", encode->time,
                  mb / (encode->time / 1e3), load->time / encode->time);
    }
    if (load && write) {
      std::printf("  write to file %.1f ms, %.0f MB/s = %.2f x load speed\n", write->time,
                  mb / (write->time / 1e3), load->time / write->time);
      if (writeYard) {
        std::printf("    (write and fsync of the same bytes alone: %.1f ms; ours takes %.2f x that)\n",
                    writeYard->time, write->time / writeYard->time);
      }
    }
    if (load && ltLoad) {
      std::printf("  libtorrent bdecode+entry %.1f ms, %.0f MB/s, peak %.1f MiB: ours takes %.2f x its "
                  "time and %.2f x its peak\n",
                  ltLoad->time, mb / (ltLoad->time / 1e3), peak(ltLoad), load->time / ltLoad->time,
                  peak(load) / peak(ltLoad));
    }
    if (encode && ltEncode) {
      std::printf("  libtorrent encode %.1f ms, %.0f MB/s: ours takes %.2f x its time\n", ltEncode->time,
                  mb / (ltEncode->time / 1e3), encode->time / ltEncode->time);
    }
    PrintPairedLoad(input);
    PrintPairedEncode(input);
    if (free && ltFree) {
      std::printf("  free: ours %.1f ms, libtorrent's tree %.1f ms: ours takes %.2f x its time\n", free->time,
                  ltFree->time, free->time / ltFree->time);
    }
    if (merged && ltMerged) {
      std::printf("  free and the next 64 KiB allocation: ours %.1f ms, libtorrent's %.1f ms: ours takes %.2f x "
                  "its time\n",
                  merged->time, ltMerged->time, merged->time / ltMerged->time);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::string dir = FARCALL_BENCH_DEFAULT_INPUTS;
  if (argc > 1) dir = argv[1];

  char work[] = "/tmp/bencode-bench-XXXXXX";
  if (mkdtemp(work) == nullptr) {
    std::perror("bencode_bench: mkdtemp");
    return 1;
  }
  const std::vector<benchinputs::Input> inputs =
      benchinputs::Prepare(dir, work, {"strings10M", "struct10M", "mixed10M"});
  if (inputs.empty()) return 1;

  for (const auto& input : inputs) {
    const auto reg = [](benchmark::internal::Benchmark* b) {
      b->Unit(benchmark::kMillisecond)->UseRealTime();
    };
    reg(benchmark::RegisterBenchmark(("yardstick/" + input.name).c_str(), Yardstick, input));
    reg(benchmark::RegisterBenchmark(("load/" + input.name).c_str(), Load, input));
    reg(benchmark::RegisterBenchmark(("encode/" + input.name).c_str(), Encode, input));
    // A fixed count: each freed tree costs an untimed load first.
    reg(benchmark::RegisterBenchmark(("free/" + input.name).c_str(), Free, input, false)->Iterations(10));
    reg(benchmark::RegisterBenchmark(("free_merged/" + input.name).c_str(), Free, input, true)->Iterations(10));
    reg(benchmark::RegisterBenchmark(("build/" + input.name).c_str(), Build, input, false)->Iterations(10));
    reg(benchmark::RegisterBenchmark(("free_built/" + input.name).c_str(), Build, input, true)->Iterations(10));
    reg(benchmark::RegisterBenchmark(("write/" + input.name).c_str(), Write, input, std::string(work)));
    reg(benchmark::RegisterBenchmark(("write_yardstick/" + input.name).c_str(), WriteYardstick, input,
                                     std::string(work)));
    libtorrentbench::Register(input, reg);
  }
  benchreport::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintSummary(reporter, inputs);
  benchmark::Shutdown();

  for (const auto& input : inputs) {
    std::remove(input.path.c_str());
    std::remove((std::string(work) + "/" + input.name + ".cef").c_str());
  }
  rmdir(work);
  return 0;
}
