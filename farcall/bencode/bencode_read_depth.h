// Counts the lists and dictionaries being read inside each other, so that a hostile text cannot
// take the reader's stack (the reader recurses once per level).
#ifndef FARCALL_BENCODE_BENCODE_READ_DEPTH_H
#define FARCALL_BENCODE_BENCODE_READ_DEPTH_H

#include "farcall/bencode/bencode_limits.h"
#include "farcall/bencode/bencode_stream.h"

namespace bencode {

class ReadDepthGuard {
 public:
  explicit ReadDepthGuard(CBencodeStream& stream)
      : depth_(stream.ReadDepth()), limit_(stream.Bounds().maxNesting) {
    ++depth_;
  }
  ~ReadDepthGuard() { --depth_; }
  ReadDepthGuard(const ReadDepthGuard&) = delete;
  ReadDepthGuard& operator=(const ReadDepthGuard&) = delete;
  bool TooDeep() const { return depth_ > limit_; }
  int Limit() const { return limit_; }

 private:
  int& depth_;
  const int limit_;
};

constexpr char kTooDeepMessage[] = "Bencode nesting deeper than maximum permitted limit (%d)";

}  // namespace bencode

#endif
