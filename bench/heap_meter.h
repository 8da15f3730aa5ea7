// Peak heap bytes of the process, counted in the global operator new and delete (what
// the bencode values, their text and libtorrent's trees all allocate through), by usable size.
#ifndef BENCH_HEAP_METER_H
#define BENCH_HEAP_METER_H

#include <benchmark/benchmark.h>

#include <cstddef>
#include <functional>

namespace heapmeter {

// Counting costs a little per allocation, so it is on only inside MeasurePeak (an untimed pass).
void Enable(bool on);
// The highest heap use that `work` reached above the heap use at its start.
size_t MeasurePeak(const std::function<void()>& work);

// The peak resident set of the process while `work` runs above its resident set before, in bytes:
// VmHWM reset through /proc/self/clear_refs, after malloc_trim returned what the heap kept free.
size_t MeasurePeakRss(const std::function<void()>& work);

// The process's minor page faults so far (getrusage).
long MinorFaults();
// Sets the counter "faults" to the minor faults since `before`, per iteration of `state`.
void SetFaultsPerIteration(benchmark::State& state, long before);

// Allocates and frees one block of 64 KiB: glibc first merges the small blocks freed before.
void AllocateLargeBlock();

}  // namespace heapmeter

#endif
