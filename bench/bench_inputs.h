// The benchmark inputs: the generator's files, each with a zero-free twin. The module's text never
// holds a zero byte (a zero ends a file's text, as the module reads it), so zero bytes inside the
// generated random strings become 0x01: same sizes, same structure, and the whole file loads.
#ifndef BENCH_BENCH_INPUTS_H
#define BENCH_BENCH_INPUTS_H

#include <string>
#include <vector>

namespace benchinputs {

struct Input {
  std::string name;  // "strings10M"
  std::string path;  // the zero-free twin
  size_t size = 0;
};

// Finds the named .ben files in `dir` and writes their twins into `workDir`. Files that are
// missing are left out (reported on stderr).
std::vector<Input> Prepare(const std::string& dir, const std::string& workDir,
                           const std::vector<std::string>& names);

std::string ReadWhole(const std::string& path);

}  // namespace benchinputs

#endif
