// The host's base64 stream encoder: lines of 64 characters, whatever pieces the input comes in.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <string>

#include "hostservices/base64_stream.h"
#include "hostservices/status_codes.h"

namespace {

// The whole input encoded at once, then cut into lines of 64 characters with a line feed each.
std::string Reference(const std::string& bytes) {
  std::string flat(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  flat.resize(static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&flat[0]),
                                                  reinterpret_cast<const unsigned char*>(bytes.data()),
                                                  static_cast<int>(bytes.size()))));
  std::string lines;
  for (size_t at = 0; at < flat.size(); at += 64) lines += flat.substr(at, 64) + "\n";
  return lines;
}

// An input of `bytes` delivered in pieces of at most `piece`, encoded as one of `size` bytes into a
// buffer of exactly its text's room; past it a guard, which must never be touched.
struct Encoded {
  uint32_t rc;
  std::string text;  // the room's bytes
  size_t delivered;
  bool guardKept;
};
Encoded EncodeInPieces(const std::string& bytes, size_t size, size_t piece) {
  const size_t room = tl::lBase64::EncodedLength(size);
  const std::string guard(64, '#');
  std::string buffer(room, '\0');
  buffer += guard;
  size_t at = 0;
  Encoded result{};
  result.rc = tl::lBase64::EncodeInto(
      [&](char* out, size_t want, size_t& got) {
        got = std::min({want, piece, bytes.size() - at});
        bytes.copy(out, got, at);
        at += got;
        return true;
      },
      size, &buffer[0], result.delivered);
  result.text = buffer.substr(0, room);
  result.guardKept = buffer.substr(room) == guard;
  return result;
}

std::string Bytes(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7919 % 251);
  return bytes;
}

// Sizes about the 3-byte groups, the 48-byte lines and the 49152-byte piece it reads at a time.
TEST(Base64StreamTest, EncodesInLinesOf64WhateverPiecesTheInputArrivesIn) {
  for (size_t size : {0, 1, 2, 3, 4, 47, 48, 49, 49151, 49152, 49153, 98304, 98305, 200000}) {
    const std::string bytes = Bytes(size);
    for (size_t piece : {1, 1000, 65536}) {
      const Encoded encoded = EncodeInPieces(bytes, size, piece);
      ASSERT_EQ(encoded.rc, 0u) << size << " in pieces of " << piece;
      EXPECT_TRUE(encoded.text == Reference(bytes)) << size << " in pieces of " << piece;
      EXPECT_EQ(encoded.delivered, size);
      EXPECT_TRUE(encoded.guardKept) << size;
    }
  }
}

// An input that is not the size it was said to be (a file still being written, or cut) fails, and
// the room is never overrun: a longer one is read one byte past its size, no further.
TEST(Base64StreamTest, AnInputOfAnotherSizeFailsWithinItsRoom) {
  struct Case {
    size_t size;    // as said
    size_t actual;  // as delivered
    size_t delivered;
  };
  for (const Case c : {Case{0, 1, 1}, Case{0, 100000, 1}, Case{10, 11, 11}, Case{49152, 49153, 49153},
                       Case{49152, 200000, 49153}, Case{100000, 99999, 99999}, Case{49153, 49152, 49152},
                       Case{5, 0, 0}}) {
    for (size_t piece : {1, 65536}) {
      const Encoded encoded = EncodeInPieces(Bytes(c.actual), c.size, piece);
      EXPECT_EQ(encoded.rc, tl::kErrIo) << c.size << " said, " << c.actual << " delivered";
      EXPECT_EQ(encoded.delivered, c.delivered) << c.size << " said, " << c.actual << " delivered";
      EXPECT_TRUE(encoded.guardKept) << c.size << " said, " << c.actual << " delivered";
    }
  }
}

TEST(Base64StreamTest, AReadFailureAnswersAnError) {
  char out[16];
  size_t delivered = 7;
  EXPECT_EQ(tl::lBase64::EncodeInto([](char*, size_t, size_t&) { return false; }, 10, out, delivered),
            tl::kErrIo);
  EXPECT_EQ(delivered, 0u);
}

}  // namespace
