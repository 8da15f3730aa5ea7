#include "bench/libtorrent_bench.h"

namespace libtorrentbench {

void Register(const benchinputs::Input&, const std::function<void(benchmark::internal::Benchmark*)>&) {}

}  // namespace libtorrentbench
