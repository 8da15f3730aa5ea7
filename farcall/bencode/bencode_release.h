// Destroying the values a list or dictionary owns, in order. A loaded tree's values lie wherever
// the allocator put them, so each destruction would wait for its value's memory; asking for the
// values a few places ahead lets those waits overlap.
#ifndef FARCALL_BENCODE_BENCODE_RELEASE_H
#define FARCALL_BENCODE_BENCODE_RELEASE_H

#include <cstddef>
#include <memory>
#include <vector>

#include "farcall/bencode/bencode.h"

namespace bencode {

constexpr size_t kReleaseAhead = 8;

// Resets the owning pointer that `owner(item)` names, for each item in turn, then empties the
// array (which keeps its storage).
template <typename Item, typename Owner>
void ReleaseInOrder(std::vector<Item>& items, Owner owner) {
  const size_t count = items.size();
  for (size_t i = 0; i < count && i < kReleaseAhead; ++i) __builtin_prefetch(owner(items[i]).get());
  for (size_t i = 0; i < count; ++i) {
    if (i + kReleaseAhead < count) __builtin_prefetch(owner(items[i + kReleaseAhead]).get());
    owner(items[i]).reset();
  }
  items.clear();
}

}  // namespace bencode

#endif
