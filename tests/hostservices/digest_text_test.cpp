// The one SHA-1, SHA-256 and hexadecimal text that every digest and identifier of the module uses.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "hostservices/hex_text.h"
#include "hostservices/sha1.h"
#include "hostservices/sha256.h"
#include "tests/support/bounded_wait.h"
#include "tests/support/sha1_vectors.h"

namespace {

std::string Sha1Hex(const std::string& input) {
  unsigned char digest[tl::kSha1Size];
  EXPECT_EQ(tl::ComputeSha1(input.data(), input.size(), digest), tl::Sha1Failure::kNone);
  std::string hex;
  tl::AppendHex(digest, sizeof digest, hex);
  return hex;
}


// Each thread keeps its own context and reuses it: digests in turn, and on several threads at
// once, must not carry state from one to the next.
TEST(Sha1Test, ReusedContextsGiveTheStandardDigestsOnEveryThread) {
  // The table ends with a long input, so each round after the first digests short inputs on a
  // context that last took a long one.
  const auto& vectors = testsupport::Sha1Vectors();
  for (const auto& v : vectors) EXPECT_EQ(Sha1Hex(v.input), v.hex);
  std::vector<testsupport::BoundedThread> threads;
  std::vector<int> wrong(4, 0);
  for (size_t t = 0; t < wrong.size(); ++t) {
    threads.emplace_back([&wrong, &vectors, t] {
      for (int round = 0; round < 20; ++round) {
        for (const auto& v : vectors) wrong[t] += Sha1Hex(v.input) != v.hex;
      }
    });
  }
  for (auto& thread : threads) thread.Join("a digesting thread");
  for (int w : wrong) EXPECT_EQ(w, 0);
}

// A report's identity in the ledger, the store and the receiver: the standard digests, in lower
// case.
TEST(Sha256Test, KnownInputsGiveTheStandardDigests) {
  EXPECT_EQ(tl::Sha256Hex("", 0),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(tl::Sha256Hex("abc", 3),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(HexTextTest, AppendsTwoDigitsPerByteInEitherCase) {
  const unsigned char bytes[] = {0x00, 0x0a, 0xb7, 0xff};
  std::string narrow = "id:";
  tl::AppendHex(bytes, sizeof bytes, narrow);
  EXPECT_EQ(narrow, "id:000ab7ff");
  std::wstring wide = L"T=";
  tl::AppendHex(bytes, sizeof bytes, wide, tl::HexCase::kUpper);
  EXPECT_EQ(wide, L"T=000AB7FF");
  std::string empty;
  tl::AppendHex(bytes, 0, empty);
  EXPECT_EQ(empty, "");
}

}  // namespace
