// Standard SHA-1 digests, one table for every layer that offers SHA-1 (the host's digest, the
// exported GetSHA1Hash, the device identifier's and the agent's SHA1Hash).
#ifndef TESTS_SUPPORT_SHA1_VECTORS_H
#define TESTS_SUPPORT_SHA1_VECTORS_H

#include <string>
#include <vector>

namespace testsupport {

struct Sha1Vector {
  std::string input;
  const char* hex;  // lower case
};

inline const std::vector<Sha1Vector>& Sha1Vectors() {
  static const std::vector<Sha1Vector> vectors = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {std::string("a\0b", 3), "4a3dec2d1f8245280855c42db0ee4239f917fdb8"},  // zero bytes count
      {"x28", "04fcf05487a3b49ba5fefefb76e679b16d130441"},  // a first byte below 16 keeps its 0
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  return vectors;
}

}  // namespace testsupport

#endif
