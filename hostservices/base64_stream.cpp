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
constexpr size_t kChunkBytes = kLineBytes * 1024;  // input read at a time by EncodeInto

}  // namespace

size_t EncodedLength(size_t size) {
  const size_t rest = size % kLineBytes;
  return size / kLineBytes * (kLineLetters + 1) + (rest == 0 ? 0 : (rest + 2) / 3 * 4 + 1);
}

namespace {

// The lines of up to kLinesPerChunk lines' input, from `out` on; answers their end. One call for
// the letters into a buffer on the stack, then the lines (copies of a fixed size, which the
// compiler inlines) with their line feeds.
char* PutChunkLines(const unsigned char* bytes, size_t size, char* out) {
  unsigned char block[kLinesPerChunk * kLineLetters + 1];
  const size_t made = static_cast<size_t>(EVP_EncodeBlock(block, bytes, static_cast<int>(size)));
  size_t from = 0;
  for (; from + kLineLetters <= made; from += kLineLetters) {
    std::memcpy(out, block + from, kLineLetters);
    out[kLineLetters] = '\n';
    out += kLineLetters + 1;
  }
  if (from < made) {
    std::memcpy(out, block + from, made - from);
    out += made - from;
    *out++ = '\n';
  }
  return out;
}

}  // namespace

void AppendLines(const unsigned char* bytes, size_t size, std::string& text) {
  // A chunk's lines are made on the stack and appended in one piece.
  char lines[kLinesPerChunk * (kLineLetters + 1)];
  for (size_t done = 0; done < size;) {
    const size_t take = std::min(size - done, kLineBytes * kLinesPerChunk);
    text.append(lines, static_cast<size_t>(PutChunkLines(bytes + done, take, lines) - lines));
    done += take;
  }
}

uint32_t EncodeInto(const ReadFn& read, size_t size, char* out, size_t& delivered) try {
  delivered = 0;
  std::unique_ptr<unsigned char[]> chunk(new unsigned char[kChunkBytes]);
  for (;;) {
    // Whole chunks, so that every line but the input's last is a full one. The last asks for one
    // byte more than is left: an input that goes on is found, and nothing further is read (a
    // file of /proc may be endless).
    const size_t want = std::min(kChunkBytes, size - delivered + 1);
    size_t filled = 0;
    while (filled < want) {
      size_t got = 0;
      if (!read(reinterpret_cast<char*>(chunk.get()) + filled, want - filled, got)) {
        delivered += filled;
        return kErrIo;
      }
      if (got == 0) break;
      filled += got;
    }
    delivered += filled;
    if (delivered > size || (filled < want && delivered < size)) return kErrIo;
    for (size_t done = 0; done < filled;) {
      const size_t take = std::min(filled - done, kLineBytes * kLinesPerChunk);
      out = PutChunkLines(chunk.get() + done, take, out);
      done += take;
    }
    if (delivered == size && filled < want) return 0;
  }
} catch (const std::bad_alloc&) {
  return kErrOutOfMemory;
}

}  // namespace lBase64
}  // namespace tl
