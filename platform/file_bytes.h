// Memory for a whole file's bytes. A large block is mapped on its own rather than taken from the
// heap, so that freeing it gives it back to the system at once: a freed heap block of some MiB
// stays in the process (the allocator raises its mapping threshold after such a free), small
// allocations land in its hole, and the next large block then takes fresh memory beside it, so
// a cycle of 10 MiB files held twice the memory its data needed.
#ifndef PLATFORM_FILE_BYTES_H
#define PLATFORM_FILE_BYTES_H

#include <cstddef>
#include <memory>

namespace platform {

// Frees what AllocateBytes gave, by the route it took.
struct FreeBytes {
  size_t mapped = 0;  // bytes of the mapping; 0: a heap block
  void operator()(char* bytes) const;
};

using Bytes = std::unique_ptr<char[], FreeBytes>;

// `size` bytes (at least one), not zero-filled by the caller's side; null when memory runs out.
Bytes AllocateBytes(size_t size);

// A heap block made elsewhere with new[], owned as Bytes.
inline Bytes AdoptBytes(std::unique_ptr<char[]> bytes) { return Bytes(bytes.release(), FreeBytes{}); }

}  // namespace platform

#endif
