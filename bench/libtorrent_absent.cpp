#include "bench/libtorrent_bench.h"

namespace libtorrentbench {

void Register(const benchinputs::Input&, const std::function<void(benchmark::internal::Benchmark*)>&) {}

std::function<void()> MakeEncoder(const benchinputs::Input&) { return {}; }

std::function<std::shared_ptr<void>()> MakeLoader(const benchinputs::Input&) { return {}; }

}  // namespace libtorrentbench
