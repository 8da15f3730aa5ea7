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

TEST(Base64StreamTest, EncodesInLinesOf64WhateverPiecesTheInputArrivesIn) {
  for (size_t size : {0, 1, 2, 3, 47, 48, 49, 49151, 49152, 49153, 200000}) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7919 % 251);
    for (size_t piece : {1, 1000, 65536}) {
      size_t at = 0;
      std::string text = "kept:";
      const uint32_t rc = tl::lBase64::Encode(
          [&](char* buffer, size_t room, size_t& got) {
            got = std::min({room, piece, bytes.size() - at});
            bytes.copy(buffer, got, at);
            at += got;
            return true;
          },
          text, size);
      ASSERT_EQ(rc, 0u);
      EXPECT_TRUE(text == "kept:" + Reference(bytes)) << size << " in pieces of " << piece;
      EXPECT_EQ(text.size() - 5, tl::lBase64::EncodedLength(size)) << size;
    }
  }
}

TEST(Base64StreamTest, AReadFailureAnswersAnError) {
  std::string text;
  EXPECT_EQ(tl::lBase64::Encode([](char*, size_t, size_t&) { return false; }, text, 10),
            tl::kErrIo);
}

}  // namespace
