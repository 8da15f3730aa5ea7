/*
 * Turns the requested benchmark files into zero-free copies in a work directory and returns their
 * names, paths and sizes in the order asked for, so callers load the copies while the sources stay
 * untouched.
 */
#include "bench/bench_inputs.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace benchinputs {

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<Input> Prepare(const std::string& dir, const std::string& workDir,
                           const std::vector<std::string>& names) {
  std::vector<Input> inputs;
  for (const std::string& name : names) {
    const std::string source = dir + "/" + name + ".ben";
    std::ifstream probe(source, std::ios::binary);
    if (!probe) {
      std::fprintf(stderr, "bencode_bench: %s is missing; generate the inputs with\n"
                   "  python3 bench/gen_bencode_inputs.py %s\n", source.c_str(), dir.c_str());
      continue;
    }
    std::string bytes = ReadWhole(source);
    std::replace(bytes.begin(), bytes.end(), '\0', '\x01');
    Input input{name, workDir + "/" + name + ".ben", bytes.size()};
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // twin before a benchmark opens it by path.
    std::ofstream(input.path, std::ios::binary | std::ios::trunc) << bytes;
    inputs.push_back(input);
  }
  return inputs;
}

}  // namespace benchinputs
