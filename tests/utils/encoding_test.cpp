// Base64, hexadecimal, SHA-1 and wide-to-multibyte conversions against known vectors.
#include <gtest/gtest.h>

#include <string>

#include "farcall/tl_utils.h"
#include "tests/support/sha1_vectors.h"

namespace {

using namespace TLRuntime::Utils;

// Both digits are produced even for values below 16, so a zero byte gives "00" and the output is
// exactly twice as long as the input.
TEST(HexTest, EncodesEveryByteAsTwoLowerCaseDigits) {
  // The explicit length 2 matters: built from the bare literal, the string would end at its
  // leading zero byte and be empty.
  EXPECT_EQ(EncodeToHex(std::string("\x00\xff", 2)), "00ff");
  EXPECT_EQ(EncodeToHex(""), "");
  EXPECT_EQ(EncodeToHex("\x0a\x1b\xc0"), "0a1bc0");
}

// Digits are taken two at a time, the first as the high half: "abc" gives 0xab and then 0xc0, the
// missing low half being 0. In "zz1g" both z's count as 0 and so does the g, which gives 0x00 and
// 0x10. Each decoded byte takes one wide character.
TEST(HexTest, DecodesPairsIntoCharacters) {
  const struct {
    std::wstring hex;
    std::wstring bytes;
  } cases[] = {
      {L"0aFF", std::wstring{wchar_t(0x0a), wchar_t(0xff)}},
      {L"abc", std::wstring{wchar_t(0xab), wchar_t(0xc0)}},  // odd: last digit is a high half
      {L"", L""},
      {L"zz1g", std::wstring{wchar_t(0x00), wchar_t(0x10)}},  // non-digits count as 0
      {L"00", std::wstring(1, wchar_t(0))},
  };
  for (const auto& c : cases) EXPECT_EQ(EncodeHexToByte(c.hex), c.bytes) << c.hex.size();
}

// One or two bytes left over after the groups of three give two or one fill characters, and even
// the shortest text ends with a line feed. The last vector has bytes that map to the letters + and
// /, and its zero byte needs the explicit length.
TEST(Base64Test, EncodesKnownVectorsInLinesEndedByLineFeeds) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"f", "Zg==\n"},       {"fo", "Zm8=\n"},       {"foo", "Zm9v\n"},
      {"foob", "Zm9vYg==\n"}, {"fooba", "Zm9vYmE=\n"}, {"foobar", "Zm9vYmFy\n"},
      {std::string("\x00\xff\xfe", 3), "AP/+\n"},
  };
  for (const auto& c : cases) {
    std::string out;
    ASSERT_EQ(Base64Encode(c.in, static_cast<int>(c.in.size()), out), TL_STATUS_SUCCESS) << c.in;
    EXPECT_EQ(out, c.out);
  }
  // 48 bytes fill one line of exactly 64 characters; 49 start a second line.
  std::string line;
  // Sixteen groups of "aaa", each encoded as "YWFh", make the 64 characters. The full line gets
  // one line feed and no empty line after it; the 49th byte alone becomes "YQ==" on a line of its
  // own.
  ASSERT_EQ(Base64Encode(std::string(48, 'a'), 48, line), TL_STATUS_SUCCESS);
  std::string expected;
  for (int i = 0; i < 16; ++i) expected += "YWFh";
  EXPECT_EQ(line, expected + "\n");
  std::string two;
  ASSERT_EQ(Base64Encode(std::string(49, 'a'), 49, two), TL_STATUS_SUCCESS);
  EXPECT_EQ(two, expected + "\nYQ==\n");
}

// The count, not the length of the string, sets how much is encoded: three of the six characters
// give the text of "foo".
TEST(Base64Test, EncodesOnlyTheCountedPrefix) {
  std::string out;
  ASSERT_EQ(Base64Encode("foobar", 3, out), TL_STATUS_SUCCESS);
  EXPECT_EQ(out, "Zm9v\n");
}

TEST(Base64Test, RefusesBadCountsAndLeavesTheOutputAlone) {
  // 7 is one more than the six characters of the input. The loop asks only that the call fails and
  // keeps the output; the exact codes for 0 and 7 are checked after it.
  for (int count : {0, -1, 7}) {
    std::string out = "kept";
    EXPECT_NE(Base64Encode("foobar", count, out), TL_STATUS_SUCCESS) << count;
    EXPECT_EQ(out, "kept");
  }
  std::string out;
  // An empty request and a count beyond the input are told apart by their status, so the two codes
  // cannot be swapped or merged.
  EXPECT_EQ(Base64Encode("foobar", 0, out), TL_STATUS_FAILURE);
  EXPECT_EQ(Base64Encode("foobar", 7, out), TL_STATUS_INVALID_ARGUMENT);  // beyond the input
}

TEST(Base64Test, DecodesWhatItEncodesAcrossChunks) {
  std::string data;
  // The cast keeps the low eight bits, and as 7 is odd, every run of 256 bytes holds each byte
  // value once, zero included. The 5000 bytes make 104 full lines of 48 and a last one of 8, so
  // the final group also needs fill.
  for (int i = 0; i < 5000; ++i) data.push_back(static_cast<char>(i * 7));
  std::string text;
  ASSERT_EQ(Base64Encode(data, static_cast<int>(data.size()), text), TL_STATUS_SUCCESS);
  std::string decoded;
  int length = -1;
  ASSERT_EQ(Base64Decode(text, static_cast<int>(text.size()), decoded, length), TL_STATUS_SUCCESS);
  EXPECT_EQ(decoded, data);
  EXPECT_EQ(length, 5000);
}

// The encoder works in chunks of 16 lines (768 bytes), the decoder in chunks of 2048 letters
// (1536 bytes); the fill may end a full chunk.
TEST(Base64Test, RoundTripsEverySizeAroundTheChunks) {
  // The sizes lie on and beside the line length of 48 and multiples of both chunk sizes. 1534 and
  // 1535 bytes still give 2048 letters, the last two or one of them fill, so there the fill falls
  // at the very end of a full decoder chunk.
  for (int size : {1, 2, 47, 48, 49, 767, 768, 769, 1534, 1535, 1536, 1537, 3071, 3072, 3073, 6143}) {
    std::string data;
    for (int i = 0; i < size; ++i) data.push_back(static_cast<char>(i * 31 + 7));
    std::string text;
    ASSERT_EQ(Base64Encode(data, size, text), TL_STATUS_SUCCESS);
    // A multiple of 48 ends with a full line, not an empty one, hence 48 instead of a remainder of
    // 0.
    const size_t lastLine = static_cast<size_t>(size % 48 == 0 ? 48 : size % 48);
    // Each line before the last takes 65 characters with its line feed; the last takes four
    // letters for each group of three bytes begun, plus one. For 49 bytes that is 65 + 4 + 1 = 70,
    // for 48 bytes 0 + 64 + 1 = 65.
    EXPECT_EQ(text.size(), static_cast<size_t>((size - 1) / 48) * 65 + (lastLine + 2) / 3 * 4 + 1)
        << size;
    std::string decoded;
    int length = -1;
    ASSERT_EQ(Base64Decode(text, static_cast<int>(text.size()), decoded, length), TL_STATUS_SUCCESS)
        << size;
    EXPECT_EQ(decoded, data) << size;
    EXPECT_EQ(length, size);
  }
}

TEST(Base64Test, DecodesKnownTextAndEmptyInput) {
  std::string out;
  int length = -1;
  ASSERT_EQ(Base64Decode("Zm9vYmFy\n", 9, out, length), TL_STATUS_SUCCESS);
  EXPECT_EQ(out, "foobar");
  EXPECT_EQ(length, 6);
  // The output still holds "foobar" from the call before, so success here also means that old
  // content is replaced. Decoding nothing succeeds, while encoding nothing is a failure.
  ASSERT_EQ(Base64Decode("", 0, out, length), TL_STATUS_SUCCESS);
  EXPECT_EQ(out, "");
  EXPECT_EQ(length, 0);
}

TEST(Base64Test, DecodesAnyLineLengthAndALastLineWithoutItsLineFeed) {
  std::string data;
  for (int i = 0; i < 3000; ++i) data.push_back(static_cast<char>(i));
  std::string text;
  ASSERT_EQ(Base64Encode(data, static_cast<int>(data.size()), text), TL_STATUS_SUCCESS);
  std::string oneLine;
  // Without its line feeds the text is one line of 4000 letters, longer than a decoder chunk of
  // 2048, so a chunk has to end in the middle of a line.
  for (char c : text) {
    if (c != '\n') oneLine.push_back(c);
  }
  // A line of 64 characters with a blank inside: the whole-line path hands it to OpenSSL, which
  // refuses it, and the text is decoded again a character at a time.
  const std::string line = text.substr(0, 64);
  // Ten letters, the blank and 53 more letters fill the first line to 64 characters; the letter
  // pushed out follows on its own line. No letter is lost, so the result must still be the first
  // 48 bytes.
  const std::string blankInside = line.substr(0, 10) + " " + line.substr(10, 53) + "\n" + line[63] + "\n";
  const struct {
    std::string text;
    std::string decoded;
  } cases[] = {
      {blankInside, data.substr(0, 48)},
      {"Zm9v", "foo"},
      {"Zm9v\r\nYmFy\r\n", "foobar"},
      {"Zm9vYg==", "foob"},
      {oneLine, data},  // 4000 characters on one line
  };
  for (const auto& c : cases) {
    std::string out;
    int length = -1;
    ASSERT_EQ(Base64Decode(c.text, static_cast<int>(c.text.size()), out, length), TL_STATUS_SUCCESS);
    EXPECT_EQ(out, c.decoded);
    EXPECT_EQ(length, static_cast<int>(c.decoded.size()));
  }
}

// Two rows have a wrong character inside a full line; the others are short and cover foreign
// characters, incomplete groups, data after the fill, too much fill, fill split over two lines,
// the '-' of the URL alphabet and a zero byte. The explicit length 6 keeps that zero byte from
// ending the input early.
TEST(Base64Test, DecodeFailsForTextThatIsNotBase64) {
  std::string encoded;
  ASSERT_EQ(Base64Encode(std::string(48, '\x5a'), 48, encoded), TL_STATUS_SUCCESS);
  // Lines of 64 characters, which take the whole-line path, with a foreign or fill character.
  const std::string foreignInLine =
      encoded.substr(0, 10) + "!" + encoded.substr(10, 53) + "\n" + encoded[63] + "\n";
  const std::string fillInLine = encoded.substr(0, 10) + "=" + encoded.substr(10, 53) + "\n" + encoded[63] + "\n";
  const std::string cases[] = {foreignInLine, fillInLine,"!!!!\n",   "Zm9v!!!!\n", "Zm9\n",  "Zm9vY\n",
                               "Zg==Zg==\n", "Z===\n", "Zm9vY===\n", "Zg=\n=Zg\n",     "Zm-9v\n", std::string("Zm\0" "9v\n", 6)};
  // A failed decode has two visible effects to keep: the output string stays as it was, even when
  // good groups came first as in "Zm9v!!!!", and the length drops to 0.
  for (const std::string& text : cases) {
    std::string out = "kept";
    int length = 9;
    EXPECT_EQ(Base64Decode(text, static_cast<int>(text.size()), out, length), TL_STATUS_FAILURE)
        << text;
    EXPECT_EQ(out, "kept");
    EXPECT_EQ(length, 0);
  }
}

TEST(Base64Test, DecodeRefusesCountsOutsideTheInput) {
  std::string out;
  int length = 9;
  // The text has five characters, so 6 is one too many. The length is set to 0 here too, though
  // nothing was decoded.
  EXPECT_EQ(Base64Decode("Zm9v\n", 6, out, length), TL_STATUS_INVALID_ARGUMENT);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(Base64Decode("Zm9v\n", -1, out, length), TL_STATUS_INVALID_ARGUMENT);
}

// The digest is 20 raw bytes, not text, so it is turned into hexadecimal before it is compared
// with the vectors.
TEST(Sha1Test, GivesTheRawDigest) {
  for (const auto& c : testsupport::Sha1Vectors()) {
    std::string digest;
    ASSERT_EQ(GetSHA1Hash(reinterpret_cast<const unsigned char*>(c.input.data()),
                          static_cast<unsigned int>(c.input.size()), digest),
              TL_STATUS_SUCCESS);
    EXPECT_EQ(digest.size(), 20u);
    EXPECT_EQ(EncodeToHex(digest), c.hex);
  }
}

TEST(Sha1Test, RefusesNullData) {
  std::string digest = "kept";
  // A null pointer is refused even with a count of 0, so a caller hashing empty input has to pass
  // a real pointer.
  EXPECT_EQ(GetSHA1Hash(nullptr, 0, digest), TL_STATUS_INVALID_ARGUMENT);
  EXPECT_EQ(digest, "kept");
}

TEST(WideTextTest, MeasuresAndConvertsToUtf8) {
  const struct {
    std::wstring text;
    std::string utf8;
  } cases[] = {
      {L"", ""},
      {L"abc", "abc"},
      {L"\u00e9t\u00e9", "\xc3\xa9t\xc3\xa9"},
      {L"\U0001F600", "\xf0\x9f\x98\x80"},
  };
  // The length is counted in UTF-8 bytes without a terminator: two for each accented letter, four
  // for the character beyond U+FFFF. The starting values 99 and "old" show that both results are
  // overwritten, also for empty text.
  for (const auto& c : cases) {
    unsigned int length = 99;
    ASSERT_EQ(WideCharToMBLength(c.text, length), TL_STATUS_SUCCESS);
    EXPECT_EQ(length, c.utf8.size());
    std::string out = "old";
    ASSERT_EQ(WideCharToMBCS(c.text, out), TL_STATUS_SUCCESS);
    EXPECT_EQ(out, c.utf8);
  }
}

TEST(WideTextTest, ConversionStopsAtTheFirstZeroCharacter) {
  std::string out;
  // The explicit length 5 puts the zero inside the string; what follows it is dropped without an
  // error.
  ASSERT_EQ(WideCharToMBCS(std::wstring(L"ab\0cd", 5), out), TL_STATUS_SUCCESS);
  EXPECT_EQ(out, "ab");
}

// Just this one size fails; it is no upper limit, as 65534 succeeds. The conversion counts its
// terminator as well, so there the failing text is one character shorter: 65532 + 1 = 65533.
TEST(WideTextTest, SizeOf65533BytesIsAFailure) {
  unsigned int length = 7;
  EXPECT_EQ(WideCharToMBLength(std::wstring(65533, L'a'), length), TL_STATUS_FAILURE);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(WideCharToMBLength(std::wstring(65534, L'a'), length), TL_STATUS_SUCCESS);
  std::string out = "kept";
  EXPECT_EQ(WideCharToMBCS(std::wstring(65532, L'a'), out), TL_STATUS_FAILURE);  // with terminator
  EXPECT_EQ(out, "kept");
}

}  // namespace
