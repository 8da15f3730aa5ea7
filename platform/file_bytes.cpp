#include "platform/file_bytes.h"

#include <sys/mman.h>

#include <new>

namespace platform {
namespace {

// From this size on a block is mapped on its own. Smaller ones come from the heap, whose freed
// pages a warm process reuses without faulting them in again (a mapping is faulted in anew each
// time); the holes their frees leave are too small to matter.
constexpr size_t kMapFrom = 4 * 1024 * 1024;

}  // namespace

void FreeBytes::operator()(char* bytes) const {
  if (bytes == nullptr) return;
  if (mapped != 0) {
    munmap(bytes, mapped);
  } else {
    delete[] bytes;
  }
}

Bytes AllocateBytes(size_t size) {
  if (size == 0) size = 1;
  if (size >= kMapFrom) {
    void* block = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) return Bytes();
    return Bytes(static_cast<char*>(block), FreeBytes{size});
  }
  return Bytes(new (std::nothrow) char[size], FreeBytes{});
}

}  // namespace platform
