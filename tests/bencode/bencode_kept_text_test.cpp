// Dictionary files kept as their text: whatever form a file has, the report written from it holds
// the bytes that reading it into a tree and writing that tree makes, and the loads fail alike.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "farcall/bencode/bencode_dictionary.h"
#include "farcall/bencode/bencode_limits.h"
#include "farcall/bencode/bencode_list.h"
#include "farcall/bencode/bencode_stream.h"
#include "farcall/bencode/bencode_text.h"
#include "farcall/bencode/bencode_text_writer.h"
#include "hostservices/applog.h"
#include "hostservices/sha256.h"
#include "platform/text_conversion.h"
#include "tests/bencode/bencode_test_util.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;

std::wstring W(const std::string& s) { return platform::Utf8ToWide(s); }

// The bytes of a list holding `value`, written to a file as a report is.
std::string WrittenInAList(CBencode* value, const std::string& path) {
  CBencodeList list(false);
  auto* d = static_cast<CBencodeDictionary*>(nullptr);
  // Append points `d` at a new dictionary inside the list, so `d` is not deleted here.
  list.Append(d);
  // The dictionary takes `value` over, so callers must not delete it afterwards.
  d->Set("data", value);
  list.SetFile(W(path));
  if (list.Externalize() != 0) return "<failed>";
  return ReadFile(path);
}

// Nested(2) is "llee": a list holding an empty list.
std::string Nested(int levels) { return std::string(levels, 'l') + std::string(levels, 'e'); }

// Loads each text twice, once straight into a tree and once through LoadDictionaryFile. The
// statuses must agree, and where the load succeeds both results must write the same report,
// whichever form the loader chose.
TEST(BencodeKeptText, WritesWhatTheTreeWouldAndFailsAlike) {
  struct Case {
    const char* name;
    std::string content;
    bool kept;  // as its text rather than as a tree
  };
  // The nesting bound counts the outer dictionary, so kMaxNesting - 1 lists inside it just reach
  // the bound. 2^64 would wrap to 0 in 64-bit arithmetic, so it shows that overflow is noticed,
  // not just a wrong sign. The key byte 80 follows 7f only when compared unsigned. Texts with a
  // zero byte are given an explicit length, as a plain literal would end at the zero.
  const Case cases[] = {
      {"empty dictionary", "de", true},
      {"numbers of both signs and the extremes",
       "d1:ai0e1:bi-7e1:ci9223372036854775807e1:di-9223372036854775808ee", true},
      {"nesting", "d1:ad1:bl0:3:xyzdeleee", true},
      {"keys in unsigned byte order", "d1:a0:1:\x7f" "0:1:\x80" "0:e", true},
      {"text after the dictionary", "d1:ai1eeGARBAGE", true},
      {"a zero byte after the dictionary", std::string("d1:ai1ee\0d", 10), true},
      {"nesting at the bound", "d1:a" + Nested(bencode::kMaxNesting - 1) + "e", true},
      {"keys out of order", "d1:bi1e1:ai2ee", false},
      {"a number with a leading zero", "d1:ai01ee", false},
      {"minus zero", "d1:ai-0ee", false},
      {"a plus sign", "d1:ai+1ee", false},
      {"a blank before a number", "d1:ai 1ee", false},
      {"a length with a leading zero", "d01:ai1ee", false},
      {"an empty file", "", false},
      {"a repeated key", "d1:ai1e1:ai2ee", false},
      {"a number too large", "d1:ai9223372036854775808ee", false},
      {"a number of 19 digits", "d1:ai1000000000000000000ee", true},
      {"a number of 20 digits, 2^64", "d1:ai18446744073709551616ee", false},
      {"nesting past the bound", "d1:a" + Nested(bencode::kMaxNesting) + "e", false},
      {"a string above the bound", "d1:a524289:" + std::string(524289, 'x') + "e", false},
      {"a zero byte inside", std::string("d1:a3:x\0ye", 10), false},
      {"a list", "li1ee", false},
      {"cut off", "d1:ai1e", false},
  };
  testsupport::TempDir dir;
  tl::ScopedLogCapture log;
  for (const Case& c : cases) {
    const std::string path = dir.File("module.ben");
    WriteFile(path, c.content);
    int treeStatus = 99;
    auto* tree = new CBencodeDictionary(W(path), treeStatus);
    const std::string expected = treeStatus == 0 ? WrittenInAList(tree, dir.File("tree.cef")) : "";
    // After a successful load the list inside WrittenInAList has taken the tree over; only a
    // failed one still belongs to this test.
    if (treeStatus != 0) delete tree;

    int status = 99;
    std::unique_ptr<CBencode> loaded = LoadDictionaryFile(W(path), status);
    EXPECT_EQ(status, treeStatus) << c.name;
    // An object comes back exactly when the status is 0.
    ASSERT_EQ(loaded != nullptr, status == 0) << c.name;
    // A text that fails to load has no form, so its `kept` value is not compared.
    if (!loaded) continue;
    EXPECT_EQ(loaded->IsText(), c.kept) << c.name;
    EXPECT_EQ(WrittenInAList(loaded.release(), dir.File("kept.cef")), expected) << c.name;
  }
}

// A canonical dictionary text of exactly `size` bytes (at least 16): one string under "a".
std::string DictionaryOfSize(size_t size, char fill) {
  for (size_t digits = 1;; ++digits) {
    const size_t length = size - 6 - digits;  // "d1:a", the length's digits, ":", "e"
    if (std::to_string(length).size() == digits) {
      return "d1:a" + std::to_string(length) + ":" + std::string(length, fill) + "e";
    }
  }
}

CBencodeText* Kept(const std::string& text) {
  auto* kept = new CBencodeText(nullptr, 0);
  CBencodeStream stream(L"", false);
  stream.Assign(text);
  EXPECT_TRUE(kept->Internalize(stream));
  return kept;
}

// Kept texts from the gathering size up are written to the file from their own memory, everything
// else from the report's buffer: the file holds the bytes one buffer would, and the content the
// hook sees before the name (the report's digest) is that file in its pieces.
TEST(BencodeKeptText, LargeTextsAreWrittenFromTheirOwnMemoryAsOneBufferWouldHoldThem) {
  testsupport::TempDir dir;
  CBencodeList list(false);
  list.Append(int64_t{7});
  CBencodeDictionary* entries = nullptr;
  list.Append(entries);
  entries->Set("a", Kept(DictionaryOfSize(bencode::kGatherAtLeast + 1000, 'x')));
  entries->Set("b", std::string("between"));
  entries->Set("c", Kept(DictionaryOfSize(bencode::kGatherAtLeast, 'y')));
  entries->Set("d", Kept("d1:ai1ee"));
  entries->Set("e", Kept(DictionaryOfSize(bencode::kGatherAtLeast - 1, 'z')));  // copied
  const std::string expected = testsupport::WriteText(list);

  const std::string path = dir.File("report.cef");
  list.SetFile(W(path));
  std::vector<std::string> pieces;
  list.Stream()->SetBeforePublish([&](const std::vector<std::string_view>& content) {
    for (const std::string_view piece : content) pieces.emplace_back(piece);
    EXPECT_EQ(tl::Sha256Hex(content), tl::Sha256Hex(std::vector<std::string_view>{expected}));
    return 0;
  });
  ASSERT_EQ(list.Externalize(), 0);
  EXPECT_EQ(ReadFile(path), expected);
  std::string joined;
  for (const std::string& piece : pieces) joined += piece;
  EXPECT_EQ(joined, expected);
  // The buffer before the first text, the text, the buffer, the second text, the buffer's rest.
  ASSERT_EQ(pieces.size(), 5u);
  // The digest of pieces is that of the bytes they make (the standard vector of "abc").
  EXPECT_EQ(tl::Sha256Hex(std::vector<std::string_view>{"a", "", "bc"}),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(pieces[1].size(), bencode::kGatherAtLeast + 1000);
  EXPECT_EQ(pieces[3].size(), bencode::kGatherAtLeast);
}

TEST(BencodeKeptText, BehavesAsTheDictionaryItHolds) {
  testsupport::TempDir dir;
  const std::string path = dir.File("module.ben");
  WriteFile(path, "d1:ai1e1:bl3:xyzee");
  int status = 99;
  std::unique_ptr<CBencode> kept = LoadDictionaryFile(W(path), status);
  ASSERT_TRUE(kept && kept->IsText());
  EXPECT_EQ(kept->Type(), BencodeType::Dictionary);
  EXPECT_EQ(testsupport::WriteText(*kept), "d1:ai1e1:bl3:xyzee");

  CBencodeDictionary tree(true);
  ASSERT_TRUE(testsupport::ReadText("d1:ai1e1:bl3:xyzee", tree));
  // Compared in both orders, because either form may be the left operand and each has to recognise
  // the other.
  EXPECT_TRUE(*kept == tree);
  EXPECT_TRUE(tree == *kept);
  // One more entry in the tree has to break the equality, which shows that contents are compared
  // and not just types.
  tree.Set("c", int64_t{2});
  EXPECT_FALSE(*kept == tree);

  // Read back from a stream: a canonical text is taken, any other refused with its reason.
  CBencodeText other(nullptr, 0);
  CBencodeStream stream(L"", false);
  stream.Assign("d1:ai1e1:bl3:xyzeeTAIL");
  ASSERT_TRUE(other.Internalize(stream));
  EXPECT_TRUE(other == *kept);
  // The dictionary's text is 18 bytes long, so reading stops at its closing "e" and leaves "TAIL"
  // unread.
  EXPECT_EQ(stream.ReadPosition(), 18u);
  tl::ScopedLogCapture log;
  // The keys are out of order, so this text cannot be kept as it stands.
  stream.Assign("d1:bi1e1:ai2ee");
  EXPECT_FALSE(other.Internalize(stream));
  EXPECT_TRUE(log.sink().Contains('E', "Failed to internalize dictionary text"));
  // A refused text leaves the earlier contents in place.
  EXPECT_TRUE(other == *kept);

  // Clearing leaves an empty dictionary, which still writes as valid text.
  other.Clear();
  EXPECT_EQ(testsupport::WriteText(other), "de");
}

TEST(BencodeKeptText, OneEntryIsFoundAndCutOutAsText) {
  CBencodeText kept(nullptr, 0);
  CBencodeStream stream(L"", false);
  // The value of "b" is a list of "xyz", an empty dictionary, the string "c" and another empty
  // dictionary. Its bytes "1:cde" look like an entry, so a plain search for the key would wrongly
  // find one; values have to be skipped whole.
  stream.Assign("d1:ai1e1:bl3:xyzde1:cdee2:bbi2ee");
  ASSERT_TRUE(kept.Internalize(stream));
  EXPECT_EQ(kept.EntryText("b"), "l3:xyzde1:cdee");
  // "b" is a prefix of "bb", so keys have to match in full length.
  EXPECT_EQ(kept.EntryText("bb"), "i2e");
  EXPECT_EQ(kept.EntryText("c"), "");  // inside a value, not an entry
  // An absent key gives an empty text, and "0" would sort before the first key.
  EXPECT_EQ(kept.EntryText("0"), "");
  EXPECT_TRUE(kept.Remove("a"));
  // Removing cuts out the key together with its value, here the six bytes "1:ai1e", and leaves the
  // rest as it was.
  EXPECT_EQ(kept.Text(), "d1:bl3:xyzde1:cdee2:bbi2ee");
  EXPECT_TRUE(kept.Remove("bb"));
  // A key that is already gone answers false and changes nothing.
  EXPECT_FALSE(kept.Remove("bb"));
  EXPECT_EQ(kept.Text(), "d1:bl3:xyzde1:cdeee");
  EXPECT_TRUE(kept.Remove("b"));
  // Removing the last entry leaves the enclosing "d" and "e".
  EXPECT_EQ(testsupport::WriteText(kept), "de");
}

}  // namespace
