#include "hostservices/base64_stream.h"

#include <openssl/evp.h>

#include <memory>
#include <new>

#include "hostservices/status_codes.h"

namespace tl {
namespace lBase64 {
namespace {

constexpr size_t kLineBytes = 48;  // input bytes of one 64-character line
constexpr size_t kChunkBytes = kLineBytes * 1024;

// Encodes `size` bytes, whole lines first, then the remainder as a last, shorter line.
void EncodeLines(const unsigned char* in, size_t size, std::string& text) {
  const size_t start = text.size();
  text.resize(start + EncodedLength(size));
  char* out = &text[start];
  while (size > 0) {
    const size_t n = size < kLineBytes ? size : kLineBytes;
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out), in, static_cast<int>(n));
    out += written;
    *out++ = '\n';
    in += n;
    size -= n;
  }
}

}  // namespace

size_t EncodedLength(size_t size) {
  const size_t lines = (size + kLineBytes - 1) / kLineBytes;
  return (size + 2) / 3 * 4 + lines;
}

uint32_t Encode(const ReadFn& read, std::string& text, size_t sizeHint) try {
  text.reserve(text.size() + EncodedLength(sizeHint));
  std::unique_ptr<unsigned char[]> chunk(new unsigned char[kChunkBytes]);
  for (;;) {
    // A whole chunk before encoding, so that every line but the input's last is a full one.
    size_t filled = 0;
    while (filled < kChunkBytes) {
      size_t got = 0;
      if (!read(reinterpret_cast<char*>(chunk.get()) + filled, kChunkBytes - filled, got)) {
        return kErrIo;
      }
      if (got == 0) break;
      filled += got;
    }
    EncodeLines(chunk.get(), filled, text);
    if (filled < kChunkBytes) return 0;
  }
} catch (const std::bad_alloc&) {
  return kErrOutOfMemory;
}

}  // namespace lBase64
}  // namespace tl
