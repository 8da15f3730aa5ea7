// Counts the lists and dictionaries being read inside each other, so that a hostile text cannot
// take the reader's stack (the reader recurses once per level).
#ifndef FARCALL_BENCODE_BENCODE_READ_DEPTH_H
#define FARCALL_BENCODE_BENCODE_READ_DEPTH_H

#include "farcall/bencode/bencode_limits.h"
#include "farcall/bencode/bencode_stream.h"

namespace bencode {

class ReadDepthGuard {
 public:
  explicit ReadDepthGuard(CBencodeStream& stream) : depth_(stream.ReadDepth()) { ++depth_; }
  ~ReadDepthGuard() { --depth_; }
  ReadDepthGuard(const ReadDepthGuard&) = delete;
  ReadDepthGuard& operator=(const ReadDepthGuard&) = delete;
  bool TooDeep() const { return depth_ > kMaxNesting; }

 private:
  int& depth_;
};

constexpr char kTooDeepMessage[] = "Bencode nesting deeper than maximum permitted limit (%d)";

}  // namespace bencode

#endif
