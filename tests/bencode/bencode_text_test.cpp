// The bencode text: what is written, what is read, and how malformed text fails.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "farcall/bencode/bencode.h"
#include "farcall/bencode/bencode_dictionary.h"
#include "farcall/bencode/bencode_length.h"
#include "farcall/bencode/bencode_limits.h"
#include "farcall/bencode/bencode_list.h"
#include "farcall/bencode/bencode_stream.h"
#include "hostservices/applog.h"
#include "tests/bencode/bencode_test_util.h"

namespace {

using testsupport::ReadText;
using testsupport::WriteText;

// Checks the text format in both directions: values built in memory are written and compared with
// literal text, and literal text is read and then looked up or written back. ReadText and
// WriteText each use a stream of their own, so nothing carries over between calls. A failed read
// shows as a false result and as messages in the log capture, which therefore has to exist before
// the read starts. The last tests hold EncodedLength against the size of the text really written.
TEST(BencodeText, WritesScalarsInCanonicalForm) {
  struct Case {
    int64_t value;
    const char* text;
  };
  // The smallest int64 has no positive counterpart, so a writer that negated the value before
  // printing its digits would overflow on the last case.
  const Case numbers[] = {{0, "i0e"},
                          {-5, "i-5e"},
                          {std::numeric_limits<int64_t>::max(), "i9223372036854775807e"},
                          {std::numeric_limits<int64_t>::min(), "i-9223372036854775808e"}};
  for (const Case& c : numbers) {
    CBencode v(c.value);
    EXPECT_EQ(WriteText(v), c.text);
  }
  CBencode abc(std::string("abc"));
  CBencode empty(std::string(""));
  EXPECT_EQ(WriteText(abc), "3:abc");
  EXPECT_EQ(WriteText(empty), "0:");
  // A base value that merely carries the Dictionary type has no entries to write, so Externalize
  // answers false instead of giving "de".
  CBencode bare(BencodeType::Dictionary);
  EXPECT_EQ(WriteText(bare), "<failed>");
}

TEST(BencodeText, WritesContainersInKeyOrder) {
  CBencodeList list(false);
  CBencodeDictionary* d = nullptr;
  // Append creates the dictionary, keeps ownership of it and hands back the pointer through d, so
  // d may be filled afterwards but must not be deleted.
  list.Append(d);
  d->Set("b", int64_t{1});
  d->Set("a", int64_t{2});
  CBencodeList* inner = nullptr;
  // The third argument asks for the missing list to be created under "c"; inner then points into
  // the dictionary.
  d->Get("c", inner, true);
  inner->Append(std::string("x"));
  list.Append(int64_t{7});
  // Set in the order b, a, c, yet written as a=2, b=1, c=["x"]: the order comes from the keys, not
  // from the calls.
  EXPECT_EQ(WriteText(*d), "d1:ai2e1:bi1e1:cl1:xee");
  EXPECT_EQ(WriteText(list), "ld1:ai2e1:bi1e1:cl1:xeei7ee");
}

TEST(BencodeText, NullChildrenFailTheWrite) {
  tl::ScopedLogCapture log;
  CBencodeDictionary d(true);
  // The cast selects the overload that takes a value pointer. The null is stored under the key
  // without complaint, and the failure comes at writing.
  d.Set("k", static_cast<CBencode*>(nullptr));
  EXPECT_EQ(WriteText(d), "<failed>");
  EXPECT_TRUE(log.sink().Contains('E', "Dictionary item is NULL"));
  CBencodeList list(false);
  CBencodeDictionary* held = nullptr;
  list.Append(held);
  held->Set("k", static_cast<CBencode*>(nullptr));
  EXPECT_EQ(WriteText(list), "<failed>");
  // The null sits one level down, in a dictionary inside the list, so the report of either level
  // is accepted.
  EXPECT_TRUE(log.sink().Contains('E', "Failed to externalize value") ||
              log.sink().Contains('E', "Failed to externalize list item"));
}

TEST(BencodeText, ReadsKeysInAnyOrderAndKeepsThemSorted) {
  CBencodeDictionary d(true);
  ASSERT_TRUE(ReadText("d1:bi1e1:ai2ee", d));
  EXPECT_EQ(WriteText(d), "d1:ai2e1:bi1ee");
  // Out of order late in a long run, and a repeat after the switch to the index.
  CBencodeDictionary many(true);
  // The keys arrive as a, c, d, then step back to b and again to aa. Sorted by bytes, aa falls
  // between a and b because a is its prefix.
  ASSERT_TRUE(ReadText("d1:ai1e1:ci3e1:di4e1:bi2e2:aai5ee", many));
  EXPECT_EQ(WriteText(many), "d1:ai1e2:aai5e1:bi2e1:ci3e1:di4ee");
  tl::ScopedLogCapture log;
  CBencodeDictionary repeated(true);
  // The second c follows a, so a check against the previous key alone would take it as ascending.
  // It must be compared with all keys read so far.
  EXPECT_FALSE(ReadText("d1:ci3e1:ai1e1:ci9ee", repeated));
  EXPECT_TRUE(log.sink().Contains('E', "Failed to internalize key string"));
  EXPECT_EQ(WriteText(repeated), "d1:ai1e1:ci3ee");  // what was read before, still sorted
}

// A value read as a dictionary's "v", or the failure message that must appear.
struct ReadCase {
  const char* text;
  bool ok;
  int64_t number;       // expected integer under "v" when ok and numeric
  const char* message;  // a message logged on failure
};

// The number field may hold up to 20 bytes, just enough for the smallest int64 with its sign and
// 19 digits. Length and range are separate checks: 21 bytes fail even though the value is 1, and
// twenty nines fit the field but not the type. Leading blanks, a plus sign and zeros are accepted,
// and so is junk after the digits, as in "12x". A colon where the e belongs gives a different
// message from text that just ends.
TEST(BencodeText, ReadsNumbersAsPercentLldDoes) {
  const ReadCase cases[] = {
      {"d1:vi12xee", true, 12, nullptr},
      {"d1:vi+5ee", true, 5, nullptr},
      {"d1:vi007ee", true, 7, nullptr},
      {"d1:vi 42ee", true, 42, nullptr},
      {"d1:vi\t-3ee", true, -3, nullptr},
      {"d1:vi-0ee", true, 0, nullptr},
      {"d1:vi9223372036854775807ee", true, std::numeric_limits<int64_t>::max(), nullptr},
      {"d1:vi-9223372036854775808ee", true, std::numeric_limits<int64_t>::min(), nullptr},
      {"d1:vi00000000000000000001ee", true, 1, nullptr},  // 20 bytes
      {"d1:viee", false, 0, "Failed to read integer value"},
      {"d1:vi-ee", false, 0, "Failed to read integer value"},
      {"d1:vix1ee", false, 0, "Failed to read integer value"},
      {"d1:vi000000000000000000001ee", false, 0, "Failed to read integer value"},  // 21 bytes
      {"d1:vi9223372036854775808ee", false, 0, "Failed to read integer value"},
      {"d1:vi-9223372036854775809ee", false, 0, "Failed to read integer value"},
      {"d1:vi99999999999999999999ee", false, 0, "Failed to read integer value"},
      {"d1:vi12", false, 0, "Failed to read integer value"},
      {"d1:vi12:e", false, 0, "Integer internalize failed"},
  };
  for (const ReadCase& c : cases) {
    tl::ScopedLogCapture log;
    CBencodeDictionary d(true);
    // An assertion, because the checks below depend on which way the read went.
    ASSERT_EQ(ReadText(c.text, d), c.ok) << c.text;
    if (c.ok) {
      // No case expects -1, so a lookup that left n untouched would be noticed.
      int64_t n = -1;
      EXPECT_TRUE(d.Get("v", n)) << c.text;
      EXPECT_EQ(n, c.number) << c.text;
    } else {
      EXPECT_TRUE(log.sink().Contains('E', c.message)) << c.text;
      // The dictionary adds its own message to that of the number reader, so both levels must
      // appear in the log.
      EXPECT_TRUE(log.sink().Contains('E', "Failed to internalize value of type integer")) << c.text;
    }
  }
}

TEST(BencodeText, StringLengthLimitsAndTruncation) {
  // The limit is inclusive: 524288 bytes (512 x 1024) are read, and one byte more is refused
  // although the text is otherwise well formed.
  const std::string atLimit = "d1:v524288:" + std::string(524288, 'x') + "e";
  const std::string overLimit = "d1:v524289:" + std::string(524289, 'x') + "e";
  struct Case {
    std::string text;
    bool ok;
    const char* message;
  };
  // Covers a negative length, a string cut short, a wrong character after the length, and text
  // that ends inside a list or where a key is due. In "d1:ae" the closing e stands where a value
  // should start; it is not i, l or d, so it is tried as a string and fails there.
  const Case cases[] = {
      {atLimit, true, nullptr},
      {overLimit, false, "Illegal bencode string"},
      {"d1:v-1:e", false, "Illegal bencode string"},
      {"d1:v5:ab", false, "Illegal bencode string"},
      {"d1:v2xab", false, "Illegal bencode string"},
      {"d1:v2eabe", false, "Illegal bencode string"},
      {"d1:v000000000000000000002:abe", false, "Failed to read integer value"},  // 21 digits
      {"d1:ae", false, "Failed to internalize value of type string"},
      {"d1:ai1e", false, "Failed to internalize key string"},
      {"d1:ai1e1:ai2ee", false, "Failed to internalize key string"},
      {"di1ei2ee", false, "Failed to internalize key string"},
      {"d1:ali1e", false, "Failed to internalize list item identifier"},
      {"d1:a", false, "Failed to internalize value type identifier"},
      {"x", false, "Failed to internalize dictionary type identifier"},
  };
  for (const Case& c : cases) {
    tl::ScopedLogCapture log;
    CBencodeDictionary d(true);
    // The texts at the limit are half a megabyte long, so only the first 40 characters go into a
    // failure message.
    EXPECT_EQ(ReadText(c.text, d), c.ok) << c.text.substr(0, 40);
    if (!c.ok) {
      EXPECT_TRUE(log.sink().Contains('E', c.message)) << c.text.substr(0, 40);
    }
  }
}

TEST(BencodeText, ZeroBytesInsideAStringEndItButNotTheRead) {
  CBencodeStream stream(L"", false);
  // Assign, like a file, stops at a zero byte: write the text instead.
  const std::string text("d1:a4:x\0yz1:bi1ee", 17);
  stream.WriteBytes(text.data(), text.size());
  CBencodeDictionary d(true);
  ASSERT_TRUE(d.Internalize(stream));
  std::string s;
  ASSERT_TRUE(d.Get("a", s));
  // The value is cut at the zero byte, but all four bytes that the length announced are consumed.
  // Otherwise the reader would go on at "yz" and not find the key b.
  EXPECT_EQ(s, "x");
  int64_t n = 0;
  EXPECT_TRUE(d.Get("b", n));
}

TEST(BencodeText, EmptyTextLeavesContainersUnchangedAndTrailingBytesAreIgnored) {
  CBencodeDictionary d(true);
  d.Set("keep", int64_t{1});
  // No text at all counts as success and changes nothing, unlike text that starts with a wrong
  // character.
  EXPECT_TRUE(ReadText("", d));
  EXPECT_EQ(d.Count(), 1u);
  CBencodeList list(true);
  EXPECT_TRUE(ReadText("", list));
  // Reading ends at the e that closes the outer list; what follows is neither read nor reported.
  EXPECT_TRUE(ReadText("li1ei2eeTRAILING", list));
  EXPECT_EQ(WriteText(list), "li1ei2ee");
  CBencodeDictionary round(true);
  // The keys are already in order and the numbers in their shortest form, so writing gives back
  // the same text: a holds {b: ["", -1]} and c holds "xyz".
  ASSERT_TRUE(ReadText("d1:ad1:bl0:i-1eee1:c3:xyze", round));
  EXPECT_EQ(WriteText(round), "d1:ad1:bl0:i-1eee1:c3:xyze");
}

TEST(BencodeText, ScalarReadersCheckTheirIdentifiers) {
  tl::ScopedLogCapture log;
  CBencode n(BencodeType::Integer);
  EXPECT_FALSE(ReadText("5:hello", n));
  EXPECT_TRUE(log.sink().Contains('E', "Failed to internalize integer type identifier"));
  // The same object is used again: a refused read does not spoil it for the next one.
  EXPECT_TRUE(ReadText("i-17e", n));
  int64_t v = 0;
  n.Get(v);
  EXPECT_EQ(v, -17);
  CBencode s(BencodeType::String);
  EXPECT_TRUE(ReadText("5:hello", s));
  std::string text;
  s.Get(text);
  EXPECT_EQ(text, "hello");
  // Reading list items is the work of CBencodeList, so a base value with the List type refuses
  // even a valid empty list.
  CBencode bare(BencodeType::List);
  EXPECT_FALSE(ReadText("le", bare));
}

TEST(BencodeText, NestingIsBoundedWithoutExhaustingTheStack) {
  const int limit = bencode::kMaxNesting;
  // The outermost list counts as a level, so exactly kMaxNesting opening letters pass.
  const std::string deepOk = std::string(limit, 'l') + std::string(limit, 'e');
  CBencodeList ok(true);
  EXPECT_TRUE(ReadText(deepOk, ok));

  tl::ScopedLogCapture log;
  CBencodeList tooDeep(true);
  // Each l has its e, so the text is well formed and depth is the one reason to fail.
  EXPECT_FALSE(ReadText(std::string(limit + 1, 'l') + std::string(limit + 1, 'e'), tooDeep));
  EXPECT_TRUE(log.sink().Contains('E', "Bencode nesting deeper than maximum permitted limit (256)"));
  // Ten MiB of "l", and of "d" below a key: each level logs once, nothing overflows.
  CBencodeList lists(true);
  EXPECT_FALSE(ReadText(std::string(bencode::kMaxFileSize, 'l'), lists));
  CBencodeDictionary dicts(true);
  std::string text = "d";
  // Each "1:kd" opens another dictionary under the key k of the one before.
  for (int i = 0; i < 100000; ++i) text += "1:kd";
  EXPECT_FALSE(ReadText(text, dicts));
  // The capture has seen three failing reads by now. The bound of 4 x 256 + 16 = 1040 records
  // depends on the nesting limit, so logging must not grow with the length of the text.
  EXPECT_LE(log.sink().Records().size(), 4u * static_cast<size_t>(limit) + 16);
}

// The stream keeps why reading failed, so a caller learns it without reading the log: the
// innermost failure first, the enclosing levels after it, a repeated level once with its count.
TEST(BencodeText, TheStreamKeepsWhyReadingFailed) {
  struct Case {
    std::string text;
    // Empty means that the read must succeed. In "d1:alll" the third list finds no item, the two
    // lists around it report the same message and are merged into "(2 times)", and the dictionary
    // comes last.
    std::string failure;
  } const cases[] = {
      {"d1:ai1ee", ""},
      {"d1:ai1e", "Failed to read integer value\nIllegal bencode string\nFailed to internalize key string"},
      {"d1:a9:abce", "Illegal bencode string\nFailed to internalize value of type string"},
      {"d1:alll", "Failed to internalize list item identifier\n"
                  "Failed to internalize list item of type list (2 times)\n"
                  "Failed to internalize value of type list"},
  };
  tl::ScopedLogCapture log;
  for (const Case& c : cases) {
    CBencodeStream stream(L"", false);
    stream.Assign(c.text);
    CBencodeDictionary d(false);
    EXPECT_EQ(d.Internalize(stream), c.failure.empty()) << c.text;
    EXPECT_EQ(stream.ReadFailure(), c.failure) << c.text;
    // New text clears the reason kept from the previous read, so a caller that reuses a stream
    // doesn't see an old failure.
    stream.Assign("de");
    EXPECT_EQ(stream.ReadFailure(), "") << c.text;
  }
}

// A string's bound is the stream's: the module keeps 512 KiB for files from outside, a tool that
// reads the module's own reports takes strings of any length.
TEST(BencodeText, TheStringBoundIsTheStreams) {
  // One byte over the default bound, the smallest size for which the two streams must differ.
  const std::string long_ = std::string(static_cast<size_t>(bencode::kMaxStringLength) + 1, 'x');
  const std::string text = "d1:s" + std::to_string(long_.size()) + ":" + long_ + "e";
  tl::ScopedLogCapture log;
  CBencodeStream outside(L"", false);
  outside.Assign(text);
  CBencodeDictionary refused(false);
  EXPECT_FALSE(refused.Internalize(outside));
  EXPECT_EQ(outside.ReadFailure(), "Illegal bencode string\nFailed to internalize value of type string");

  CBencodeStream own(L"", false);
  // The bounds belong to this one stream, and they are set before the text is read; the stream
  // above keeps its default.
  own.SetBounds(bencode::kOwnReportBounds);
  own.Assign(text);
  CBencodeDictionary read(false);
  ASSERT_TRUE(read.Internalize(own)) << own.ReadFailure();
  std::string value;
  EXPECT_TRUE(read.Get("s", value));
  EXPECT_EQ(value.size(), long_.size());
}

}  // namespace

// The length found by walking a tree is the length of the text its writer makes.
TEST(BencodeLengthTest, IsTheLengthOfTheWrittenText) {
  // The texts are canonical and cover empty containers, both string forms and nested values, so
  // lengths have to add up over several levels.
  for (const char* text : {"le", "de", "i0e", "i-42e", "i9223372036854775807e", "0:", "5:hello",
                           "li1e3:abcd1:xli-7eeee", "d1:ad1:bd1:cleee1:zi100000ee"}) {
    std::unique_ptr<CBencode> value;
    // The first letter picks the class, because a base value cannot read a list or a dictionary.
    if (text[0] == 'l') {
      value = std::make_unique<CBencodeList>(false);
    } else if (text[0] == 'd') {
      value = std::make_unique<CBencodeDictionary>(false);
    } else {
      value = std::make_unique<CBencode>(text[0] == 'i' ? BencodeType::Integer : BencodeType::String);
    }
    ASSERT_TRUE(testsupport::ReadText(text, *value)) << text;
    EXPECT_EQ(EncodedLength(*value), testsupport::WriteText(*value).size()) << text;
  }
}

// Every number of digits, for integers of either sign and for string lengths, on both sides of
// each power of ten.
TEST(BencodeLengthTest, CountsTheDigitsOfEveryNumber) {
  std::vector<int64_t> numbers = {0, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()};
  // Stopping at max / 10 keeps 10 * power from overflowing. The last round has power = 10^17 and
  // so reaches 10^18, which has 19 digits like the largest int64.
  for (int64_t power = 1; power <= std::numeric_limits<int64_t>::max() / 10; power *= 10) {
    // For power 10 this gives 9, 10, 99 and 100 with their negatives, the places where the digit
    // count changes. Neighbouring rounds repeat some numbers, which does no harm.
    for (const int64_t n : {power - 1, power, 10 * power - 1, 10 * power}) numbers.insert(numbers.end(), {n, -n});
  }
  for (const int64_t n : numbers) {
    CBencode integer(n);
    EXPECT_EQ(EncodedLength(integer), testsupport::WriteText(integer).size()) << n;
  }
  // The length prefix grows too: 9 bytes take "9:" and 10 bytes take "10:", so the total rises by
  // two there.
  for (const size_t length : {0, 1, 9, 10, 99, 100, 999, 1000, 100000}) {
    CBencode text(std::string(length, 'x'));
    EXPECT_EQ(EncodedLength(text), testsupport::WriteText(text).size()) << length;
  }
}
