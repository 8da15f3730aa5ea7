#include "bench/libtorrent_bench.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libtorrent/bdecode.hpp>
#include <libtorrent/bencode.hpp>
#include <libtorrent/entry.hpp>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/heap_meter.h"

namespace libtorrentbench {
namespace {

constexpr double kMiB = 1024.0 * 1024.0;
// The default of 2,000,000 tokens is below the structure-heavy file's 2.6 million.
constexpr int kTokenLimit = 10000000;

// One open, one read into one buffer, as our loader does.
std::vector<char> ReadFile(const std::string& path) {
  std::vector<char> text;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) return text;
  text.resize(static_cast<size_t>(st.st_size));
  size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = read(fd, text.data() + got, text.size() - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  text.resize(got);
  return text;
}

// Read the file, bdecode it, build the owning entry tree: what our load does.
void Load(benchmark::State& state, const benchinputs::Input& input) {
  const auto load = [&](lt::entry& tree) {
    const std::vector<char> text = ReadFile(input.path);
    lt::error_code ec;
    const lt::bdecode_node node = lt::bdecode(text, ec, nullptr, 100, kTokenLimit);
    if (ec) state.SkipWithError(ec.message().c_str());
    tree = node;
  };
  const size_t peak = heapmeter::MeasurePeak([&] {
    lt::entry tree;
    load(tree);
  });
  const long faultsBefore = heapmeter::MinorFaults();
  for (auto _ : state) {
    auto* tree = new lt::entry;
    load(*tree);
    state.PauseTiming();
    delete tree;
    state.ResumeTiming();
  }
  heapmeter::SetFaultsPerIteration(state, faultsBefore);
  state.counters["peak_MiB"] = static_cast<double>(peak) / kMiB;
  state.counters["peak_x_file"] = static_cast<double>(peak) / static_cast<double>(input.size);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(input.size));
}

// libtorrent at its best: the tree it decoded (moved into the list, not copied: a copied tree
// encodes markedly slower), written through a plain pointer into a buffer of the text's known
// size, so no output iterator checks or grows anything.
void Encode(benchmark::State& state, const benchinputs::Input& input) {
  const std::vector<char> text = ReadFile(input.path);
  lt::error_code ec;
  lt::entry tree = lt::bdecode(text, ec, nullptr, 100, kTokenLimit);
  lt::entry list(lt::entry::list_t);
  list.list().push_back(std::move(tree));
  const size_t size = text.size() + 2;
  for (auto _ : state) {
    std::unique_ptr<char[]> out(new char[size]);
    if (static_cast<size_t>(lt::bencode(out.get(), list)) != size) state.SkipWithError("unexpected size");
    benchmark::DoNotOptimize(out.get());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(input.size));
}

// Destroying the tree that a load built (the load is not timed), and with `merged` the next
// allocation of 64 KiB (see bencode_bench.cpp).
void Free(benchmark::State& state, const benchinputs::Input& input, bool merged) {
  for (auto _ : state) {
    state.PauseTiming();
    lt::entry* tree = nullptr;
    {
      const std::vector<char> text = ReadFile(input.path);
      lt::error_code ec;
      tree = new lt::entry(lt::bdecode(text, ec, nullptr, 100, kTokenLimit));
    }
    benchmark::DoNotOptimize(tree);
    state.ResumeTiming();
    delete tree;
    if (merged) heapmeter::AllocateLargeBlock();
  }
}

}  // namespace

std::function<void()> MakeEncoder(const benchinputs::Input& input) {
  const std::vector<char> text = ReadFile(input.path);
  lt::error_code ec;
  auto list = std::make_shared<lt::entry>(lt::entry::list_t);
  list->list().push_back(lt::bdecode(text, ec, nullptr, 100, kTokenLimit));
  const size_t size = text.size() + 2;
  return [list, size] {
    std::unique_ptr<char[]> out(new char[size]);
    lt::bencode(out.get(), *list);
    benchmark::DoNotOptimize(out.get());
    benchmark::ClobberMemory();
  };
}

std::function<std::shared_ptr<void>()> MakeLoader(const benchinputs::Input& input) {
  const std::string path = input.path;
  return [path]() -> std::shared_ptr<void> {
    auto tree = std::make_shared<lt::entry>();
    const std::vector<char> text = ReadFile(path);
    lt::error_code ec;
    const lt::bdecode_node node = lt::bdecode(text, ec, nullptr, 100, kTokenLimit);
    *tree = node;
    return tree;
  };
}

void Register(const benchinputs::Input& input,
              const std::function<void(benchmark::internal::Benchmark*)>& configure) {
  configure(benchmark::RegisterBenchmark(("lt_load/" + input.name).c_str(), Load, input));
  configure(benchmark::RegisterBenchmark(("lt_encode/" + input.name).c_str(), Encode, input));
  configure(benchmark::RegisterBenchmark(("lt_free/" + input.name).c_str(), Free, input, false)->Iterations(10));
  configure(
      benchmark::RegisterBenchmark(("lt_free_merged/" + input.name).c_str(), Free, input, true)->Iterations(10));
}

}  // namespace libtorrentbench
