#include "hostservices/base64_stream.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "hostservices/status_codes.h"

namespace tl {
namespace lBase64 {
namespace {

constexpr size_t kLineBytes = 48;      // input bytes of one full line
constexpr size_t kLineLetters = 64;    // its base64 letters, then a line feed
constexpr size_t kLinesPerChunk = 16;  // lines made at a time (more measured slower)
constexpr size_t kChunkBytes = kLineBytes * 1024;  // input read at a time by Encode

}  // namespace

size_t EncodedLength(size_t size) {
  const size_t rest = size % kLineBytes;
  return size / kLineBytes * (kLineLetters + 1) + (rest == 0 ? 0 : (rest + 2) / 3 * 4 + 1);
}

void AppendLines(const unsigned char* bytes, size_t size, std::string& text) {
  // One call for a chunk's letters into a buffer on the stack, then its lines (copies of a fixed
  // size, which the compiler inlines) with their line feeds, appended in one piece.
  unsigned char block[kLinesPerChunk * kLineLetters + 1];
  char lines[kLinesPerChunk * (kLineLetters + 1)];
  size_t done = 0;
  while (done < size) {
    const size_t take = std::min(size - done, kLineBytes * kLinesPerChunk);
    const size_t made =
        static_cast<size_t>(EVP_EncodeBlock(block, bytes + done, static_cast<int>(take)));
    char* line = lines;
    size_t from = 0;
    for (; from + kLineLetters <= made; from += kLineLetters) {
      std::memcpy(line, block + from, kLineLetters);
      line[kLineLetters] = '\n';
      line += kLineLetters + 1;
    }
    if (from < made) {
      std::memcpy(line, block + from, made - from);
      line += made - from;
      *line++ = '\n';
    }
    text.append(lines, static_cast<size_t>(line - lines));
    done += take;
  }
}

uint32_t Encode(const ReadFn& read, std::string& text, size_t sizeHint) try {
  text.reserve(text.size() + sizeHint);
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
    AppendLines(chunk.get(), filled, text);
    if (filled < kChunkBytes) return 0;
  }
} catch (const std::bad_alloc&) {
  return kErrOutOfMemory;
}

}  // namespace lBase64
}  // namespace tl
