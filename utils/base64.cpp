// Base64 through OpenSSL's block coder, in lines of 64 characters, each ended by a line feed. The
// text is made in one pass into a buffer sized once: each line is one EVP_EncodeBlock call (a
// 48-byte block gives exactly one line), gathered in a small buffer on the stack and appended.
#include <openssl/evp.h>

#include <array>
#include <cstring>

#include "farcall/tl_utils.h"
#include "utils/no_throw.h"

namespace TLRuntime {
namespace Utils {
namespace {

constexpr size_t kLineBytes = 48;        // input bytes of one full line
constexpr size_t kLineLetters = 64;      // its base64 letters, then a line feed
constexpr size_t kLinesPerChunk = 64;    // lines gathered before they are appended
constexpr size_t kDecodeChunk = 4096;    // letters gathered before they are decoded (4 divides it)

size_t EncodedSize(size_t count) {
  const size_t rest = count % kLineBytes;
  return count / kLineBytes * (kLineLetters + 1) + (rest == 0 ? 0 : (rest + 2) / 3 * 4 + 1);
}

// Ordered: the decoder's first loop leaves at anything above kSpace.
enum : unsigned char { kLetter, kSpace, kFill, kForeign };

// What each byte is to the decoder: a letter, white space that is passed over, the fill
// character, or anything else (the text is not base64).
constexpr std::array<unsigned char, 256> MakeClasses() {
  std::array<unsigned char, 256> classes{};
  for (auto& c : classes) c = kForeign;
  for (int c = 'A'; c <= 'Z'; ++c) classes[c] = kLetter;
  for (int c = 'a'; c <= 'z'; ++c) classes[c] = kLetter;
  for (int c = '0'; c <= '9'; ++c) classes[c] = kLetter;
  classes['+'] = classes['/'] = kLetter;
  classes['\n'] = classes['\r'] = classes[' '] = classes['\t'] = kSpace;
  classes['='] = kFill;
  return classes;
}
constexpr std::array<unsigned char, 256> kClasses = MakeClasses();

// Decodes `size` letters (a multiple of 4) and appends the bytes; false when OpenSSL refuses.
bool DecodeLetters(const char* letters, size_t size, std::string& bytes) {
  if (size == 0) return true;
  unsigned char block[kDecodeChunk / 4 * 3];
  const int n = EVP_DecodeBlock(block, reinterpret_cast<const unsigned char*>(letters), static_cast<int>(size));
  if (n < 0) return false;
  bytes.append(reinterpret_cast<const char*>(block), static_cast<size_t>(n));
  return true;
}

}  // namespace

TL_STATUSCODE Base64Encode(const std::string& in, int count, std::string& out) {
  return utils_internal::NoThrow(TL_STATUS_FAILURE, [&] {
    if (count <= 0) return TL_STATUS_FAILURE;
    if (static_cast<size_t>(count) > in.size()) return TL_STATUS_INVALID_ARGUMENT;
    const size_t size = static_cast<size_t>(count);
    const auto* bytes = reinterpret_cast<const unsigned char*>(in.data());
    std::string text;
    text.reserve(EncodedSize(size));
    // One line more than the chunk holds: EVP_EncodeBlock ends its letters with a zero byte, which
    // the line feed then replaces.
    unsigned char chunk[(kLinesPerChunk + 1) * (kLineLetters + 1)];
    size_t done = 0;
    while (done < size) {
      unsigned char* at = chunk;
      for (size_t line = 0; line < kLinesPerChunk && done < size; ++line) {
        const size_t take = std::min(kLineBytes, size - done);
        at += EVP_EncodeBlock(at, bytes + done, static_cast<int>(take));
        *at++ = '\n';
        done += take;
      }
      text.append(reinterpret_cast<const char*>(chunk), static_cast<size_t>(at - chunk));
    }
    out.swap(text);
    return TL_STATUS_SUCCESS;
  });
}

// Line breaks and blanks may stand anywhere; the letters, once joined, are a whole number of
// groups of four with at most two fill characters, at the end only. Letters are gathered into
// chunks on the stack and each chunk decoded in one call.
TL_STATUSCODE Base64Decode(const std::string& in, int count, std::string& out, int& length) {
  length = 0;
  return utils_internal::NoThrow(TL_STATUS_FAILURE, [&] {
    if (count < 0 || static_cast<size_t>(count) > in.size()) return TL_STATUS_INVALID_ARGUMENT;
    const size_t size = static_cast<size_t>(count);
    const char* text = in.data();
    std::string decoded;
    decoded.reserve(size / 4 * 3 + 3);
    char letters[kDecodeChunk];
    size_t gathered = 0;
    size_t total = 0;
    size_t i = 0;
    for (; i < size; ++i) {
      // Every byte is stored and only letters advance: no branch for the common bytes.
      const unsigned char kind = kClasses[static_cast<unsigned char>(text[i])];
      letters[gathered] = text[i];
      gathered += kind == kLetter;
      if (kind > kSpace) break;  // the fill, or a foreign character
      // 4 divides the chunk, so no group spans two chunks.
      if (gathered == kDecodeChunk) {
        if (!DecodeLetters(letters, gathered, decoded)) return TL_STATUS_FAILURE;
        total += gathered;
        gathered = 0;
      }
    }
    // After the first fill character only fill characters and white space may follow; the fill
    // decodes as zero bits, cut off below.
    size_t padding = 0;
    for (; i < size; ++i) {
      const unsigned char kind = kClasses[static_cast<unsigned char>(text[i])];
      if (kind == kSpace) continue;
      if (kind != kFill || padding == 2) return TL_STATUS_FAILURE;
      letters[gathered++] = 'A';
      ++padding;
      if (gathered == kDecodeChunk) {
        if (!DecodeLetters(letters, gathered, decoded)) return TL_STATUS_FAILURE;
        total += gathered;
        gathered = 0;
      }
    }
    total += gathered;
    if (total % 4 != 0) return TL_STATUS_FAILURE;
    if (!DecodeLetters(letters, gathered, decoded)) return TL_STATUS_FAILURE;
    decoded.resize(decoded.size() - padding);
    out = std::move(decoded);
    length = static_cast<int>(out.size());
    return TL_STATUS_SUCCESS;
  });
}

}  // namespace Utils
}  // namespace TLRuntime
