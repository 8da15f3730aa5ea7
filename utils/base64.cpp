// Base64 in lines of 64 characters, each ended by a line feed: the host's encoder (one for the
// module) into a buffer reserved once; decoding through OpenSSL's block coder a chunk at a time.
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "farcall/tl_utils.h"
#include "hostservices/base64_stream.h"
#include "utils/no_throw.h"

namespace TLRuntime {
namespace Utils {
namespace {

constexpr size_t kLineLetters = 64;      // letters of one of our lines, then a line feed
constexpr size_t kDecodeChunk = 2048;    // letters decoded at a time (4 divides it)

// Ordered: the decoder's first loop leaves at anything above kSpace.
enum : unsigned char { kLetter, kSpace, kFill, kForeign };

// What each byte is to the decoder: a letter, white space that is passed over, the fill
// character, or anything else (the text is not base64).
constexpr std::array<unsigned char, 256> MakeClasses() {
  std::array<unsigned char, 256> classes{};
  for (auto& c : classes) c = kForeign;
  for (size_t c = 'A'; c <= 'Z'; ++c) classes[c] = kLetter;
  for (size_t c = 'a'; c <= 'z'; ++c) classes[c] = kLetter;
  for (size_t c = '0'; c <= '9'; ++c) classes[c] = kLetter;
  classes['+'] = classes['/'] = kLetter;
  classes['\n'] = classes['\r'] = classes[' '] = classes['\t'] = kSpace;
  classes['='] = kFill;
  return classes;
}
constexpr std::array<unsigned char, 256> kClasses = MakeClasses();

// Letters gathered on the stack and decoded a chunk at a time, each chunk's bytes appended to an
// output reserved once.
class Decoder {
 public:
  explicit Decoder(size_t textSize) { bytes_.reserve(textSize / 4 * 3 + 3); }

  // Decodes the text; false when it is not base64, or (with `wholeLines`) when OpenSSL refused a
  // chunk, which the caller then decodes again without `wholeLines`.
  bool Decode(const char* text, size_t size, bool wholeLines) {
    size_t i = 0;
    while (i < size) {
      // Our own lines: 64 characters and a line feed, copied whole, their check left to Flush.
      if (wholeLines && kDecodeChunk - gathered_ >= kLineLetters && size - i > kLineLetters &&
          text[i + kLineLetters] == '\n') {
        copied_ = true;
        std::memcpy(letters_ + gathered_, text + i, kLineLetters);
        gathered_ += kLineLetters;
        i += kLineLetters + 1;
      } else {
        // Every byte is stored and only letters advance, so the common bytes take no branch.
        const unsigned char kind = kClasses[static_cast<unsigned char>(text[i])];
        if (kind > kSpace) break;  // the fill, or a foreign character
        letters_[gathered_] = text[i];
        gathered_ += kind == kLetter;
        ++i;
      }
      // 4 divides the chunk, so no group spans two chunks.
      if (gathered_ == kDecodeChunk && !Flush()) return false;
    }
    // After the first fill character only fill characters and white space may follow; the fill
    // decodes as zero bits, cut off at the end.
    for (; i < size; ++i) {
      const unsigned char kind = kClasses[static_cast<unsigned char>(text[i])];
      if (kind == kSpace) continue;
      if (kind != kFill || padding_ == 2) return false;
      letters_[gathered_++] = 'A';
      ++padding_;
      if (gathered_ == kDecodeChunk && !Flush()) return false;
    }
    return (decodedLetters_ + gathered_) % 4 == 0 && Flush();
  }

  std::string Take() {
    bytes_.resize(bytes_.size() - padding_);
    return std::move(bytes_);
  }

 private:
  bool Flush() {
    // OpenSSL refuses whatever in a chunk is not a letter, except the fill (taken anywhere as zero
    // bits) and blanks at the chunk's ends (passed over). Letters gathered one at a time are
    // letters; lines copied whole are checked for these here, on the chunk in the cache.
    if (copied_ && gathered_ != 0 &&
        (kClasses[static_cast<unsigned char>(letters_[0])] != kLetter ||
         kClasses[static_cast<unsigned char>(letters_[gathered_ - 1])] != kLetter ||
         std::memchr(letters_, '=', gathered_) != nullptr)) {
      return false;
    }
    copied_ = false;
    unsigned char block[kDecodeChunk / 4 * 3];
    const int n = EVP_DecodeBlock(block, reinterpret_cast<const unsigned char*>(letters_), static_cast<int>(gathered_));
    if (n < 0) return false;
    bytes_.append(reinterpret_cast<const char*>(block), static_cast<size_t>(n));
    decodedLetters_ += gathered_;
    gathered_ = 0;
    return true;
  }

  std::string bytes_;
  char letters_[kDecodeChunk];
  size_t gathered_ = 0;
  bool copied_ = false;  // letters_ holds lines copied whole
  size_t decodedLetters_ = 0;
  size_t padding_ = 0;
};

}  // namespace

TL_STATUSCODE Base64Encode(const std::string& in, int count, std::string& out) {
  return utils_internal::NoThrow(TL_STATUS_FAILURE, [&] {
    if (count <= 0) return TL_STATUS_FAILURE;
    if (static_cast<size_t>(count) > in.size()) return TL_STATUS_INVALID_ARGUMENT;
    const size_t size = static_cast<size_t>(count);
    std::string text;
    text.reserve(tl::lBase64::EncodedLength(size));
    tl::lBase64::AppendLines(reinterpret_cast<const unsigned char*>(in.data()), size, text);
    out.swap(text);
    return TL_STATUS_SUCCESS;
  });
}

// Line breaks and blanks may stand anywhere; the letters, once joined, are a whole number of
// groups of four with at most two fill characters, at the end only.
TL_STATUSCODE Base64Decode(const std::string& in, int count, std::string& out, int& length) {
  length = 0;
  return utils_internal::NoThrow(TL_STATUS_FAILURE, [&] {
    if (count < 0 || static_cast<size_t>(count) > in.size()) return TL_STATUS_INVALID_ARGUMENT;
    const size_t size = static_cast<size_t>(count);
    // Whole lines are fast but leave the check of their letters to OpenSSL; a text it refuses
    // is decoded again a character at a time, which tells a foreign character from a blank.
    Decoder lines(size);
    if (lines.Decode(in.data(), size, true)) {
      out = lines.Take();
    } else {
      Decoder characters(size);
      if (!characters.Decode(in.data(), size, false)) return TL_STATUS_FAILURE;
      out = characters.Take();
    }
    length = static_cast<int>(out.size());
    return TL_STATUS_SUCCESS;
  });
}

}  // namespace Utils
}  // namespace TLRuntime
