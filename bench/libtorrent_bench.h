// The optional comparison with libtorrent's bdecode into an owning entry tree, and its encoder.
// Built only when libtorrent-rasterbar is installed; otherwise Register adds nothing.
#ifndef BENCH_LIBTORRENT_BENCH_H
#define BENCH_LIBTORRENT_BENCH_H

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>

#include "bench/bench_inputs.h"

namespace libtorrentbench {

void Register(const benchinputs::Input& input,
              const std::function<void(benchmark::internal::Benchmark*)>& configure);

// One encode of the input's tree as lt_encode does it, each call; empty without libtorrent.
std::function<void()> MakeEncoder(const benchinputs::Input& input);
// One load of the input as lt_load does it (the file read, bdecode, the entry tree built and then
// freed untimed by the caller's pairing: the tree's free is left out), each call; empty without
// libtorrent. The call answers the tree to free, type-erased.
std::function<std::shared_ptr<void>()> MakeLoader(const benchinputs::Input& input);

}  // namespace libtorrentbench

#endif
