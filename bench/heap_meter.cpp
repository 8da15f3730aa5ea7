#include "bench/heap_meter.h"

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace heapmeter {
namespace {

std::atomic<bool> g_enabled{false};
// Signed: blocks allocated while counting was off may be freed while it is on.
std::atomic<long long> g_live{0};
std::atomic<long long> g_peak{0};

void* Allocate(size_t size) {
  // operator new must return a non-null pointer even for size 0, which malloc may answer with
  // null.
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  if (!g_enabled.load(std::memory_order_relaxed)) return p;
  const auto usable = static_cast<long long>(malloc_usable_size(p));
  const long long live = g_live.fetch_add(usable, std::memory_order_relaxed) + usable;
  long long peak = g_peak.load(std::memory_order_relaxed);
  // A failed exchange reloads `peak`, so the loop ends once this thread's total is stored or
  // another thread has stored one at least as high.
  while (live > peak && !g_peak.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
  }
  return p;
}

void Release(void* p) {
  if (p == nullptr) return;
  // The size must be read before the block is freed, and by the same measure Allocate added.
  if (g_enabled.load(std::memory_order_relaxed)) g_live.fetch_sub(static_cast<long long>(malloc_usable_size(p)), std::memory_order_relaxed);
  std::free(p);
}

}  // namespace

void Enable(bool on) { g_enabled.store(on); }
size_t MeasurePeak(const std::function<void()>& work) {
  g_live.store(0);
  g_peak.store(0);
  Enable(true);
  work();
  Enable(false);
  // If work frees 100 older bytes and then allocates 60, live ends at -40 and the peak stays 0.
  return static_cast<size_t>(std::max(0LL, g_peak.load()));
}

long MinorFaults() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

void SetFaultsPerIteration(benchmark::State& state, long before) {
  const auto iterations = static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
  state.counters["faults"] = static_cast<double>(MinorFaults() - before) / iterations;
}

void AllocateLargeBlock() {
  void* block = std::malloc(64 * 1024);
  benchmark::DoNotOptimize(block);
  std::free(block);
}

}  // namespace heapmeter

void* operator new(size_t size) { return heapmeter::Allocate(size); }
void* operator new[](size_t size) { return heapmeter::Allocate(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  try {
    return heapmeter::Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  try {
    return heapmeter::Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { heapmeter::Release(p); }
void operator delete[](void* p) noexcept { heapmeter::Release(p); }
void operator delete(void* p, size_t) noexcept { heapmeter::Release(p); }
void operator delete[](void* p, size_t) noexcept { heapmeter::Release(p); }

namespace heapmeter {
namespace {

long StatusKiB(const char* field) {
  FILE* status = std::fopen("/proc/self/status", "r");
  char line[256];
  long value = -1;
  while (status != nullptr && std::fgets(line, sizeof line, status) != nullptr) {
    // `field` includes its colon, and the 1 skips the tab after it; atol passes over the remaining
    // spaces. A field not found gives -1.
    if (std::strncmp(line, field, std::strlen(field)) == 0) value = std::atol(line + std::strlen(field) + 1);
  }
  if (status != nullptr) std::fclose(status);
  return value;
}

}  // namespace

size_t MeasurePeakRss(const std::function<void()>& work) {
  malloc_trim(0);
  if (FILE* clear = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", clear);  // resets VmHWM to the present resident set
    std::fclose(clear);
  }
  // Read after the trim and the reset, so that memory the heap already held free does not hide
  // growth.
  const long before = StatusKiB("VmRSS:");
  work();
  const long peak = StatusKiB("VmHWM:");
  return peak > before ? static_cast<size_t>(peak - before) * 1024 : 0;
}

}  // namespace heapmeter
