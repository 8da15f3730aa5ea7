// The settings inserter that the suite's modules call during the settings callback.
#include <gtest/gtest.h>

#include <string>

#include "farcall/bencode/bencode_dictionary.h"
#include "farcall/bencode/bencode_list.h"
#include "farcall/farcallagent/bencode_settings.h"
#include "hostservices/applog.h"
#include "tests/bencode/bencode_test_util.h"

namespace {

// Drives the settings inserter against a dictionary in memory and judges it by two things: the
// bencode text that the dictionary writes afterwards and the errors caught by the log capture. The
// inserter holds a pointer to the dictionary, so the dictionary is declared first and outlives it.
// Each test starts with a fresh set of these members, and log counts add up over one test.
class BencodeSettingsTest : public ::testing::Test {
 protected:
  std::string Text() { return testsupport::WriteText(dictionary_); }

  CBencodeDictionary dictionary_{true};
  CBencodeSettings settings_{&dictionary_};
  // Called the way the modules call it: through the interface's table.
  IBencodeSettings& iface_ = settings_;
  tl::ScopedLogCapture log_;
};

// The two limits differ at the edge: a key may have exactly 256 characters, while a value of 1024
// is already refused and 1023 is the longest that passes.
TEST_F(BencodeSettingsTest, LengthLimits) {
  const std::string key256(256, 'k'), key257(257, 'k');
  const std::string value1023(1023, 'v'), value1024(1024, 'v');
  EXPECT_TRUE(iface_.Insert(key256.c_str(), "v", false));
  EXPECT_TRUE(iface_.Insert(key256.c_str(), int64_t{1}));
  EXPECT_TRUE(iface_.Insert("a", value1023.c_str(), false));
  EXPECT_TRUE(iface_.Insert("b", value1023.c_str(), true));
  // Taken after the accepted inserts, so the comparison at the end shows that a refused call
  // neither adds a key nor appends to the list under "b".
  const std::string before = Text();

  EXPECT_FALSE(iface_.Insert(key257.c_str(), "v", false));
  EXPECT_TRUE(log_.sink().Contains('E', "Key size greater than maximum permitted limit (256)"));
  EXPECT_FALSE(iface_.Insert(key257.c_str(), int64_t{1}));
  // The integer overload words its message differently ("Keysize"), which ties this check to that
  // overload and not to the string call above.
  EXPECT_TRUE(log_.sink().Contains('E', "Keysize greater than maximum permitted limit (256)"));
  EXPECT_FALSE(iface_.Insert("a", value1024.c_str(), false));
  EXPECT_FALSE(iface_.Insert("b", value1024.c_str(), true));
  EXPECT_EQ(log_.sink().Count('E', "Value string size greater than maximum permitted limit (1024)"), 2u);
  EXPECT_EQ(Text(), before);
}

TEST_F(BencodeSettingsTest, NullParametersAreRefusedAndAnEmptyKeyAccepted) {
  EXPECT_FALSE(iface_.Insert(nullptr, "v", false));
  EXPECT_FALSE(iface_.Insert("k", nullptr, true));
  EXPECT_FALSE(iface_.Insert(nullptr, int64_t{3}));
  EXPECT_EQ(log_.sink().Count('E', "NULL parameter passed"), 3u);
  // Empty is not the same as null: the key is stored and written with length zero, as "0:".
  EXPECT_TRUE(iface_.Insert("", "v", false));
  EXPECT_EQ(Text(), "d0:1:ve");
}

TEST_F(BencodeSettingsTest, ListFormAppendsAndPlainFormReplaces) {
  EXPECT_TRUE(iface_.Insert("Dumps", "/a/*.dmp", true));
  EXPECT_TRUE(iface_.Insert("Dumps", "/b/*.dmp", true));
  EXPECT_EQ(Text(), "d5:Dumpsl8:/a/*.dmp8:/b/*.dmpee");
  EXPECT_TRUE(iface_.Insert("Dumps", "/c", false));  // a string replaces the list
  EXPECT_EQ(Text(), "d5:Dumps2:/ce");

  // Replacement works in one direction only: the plain form may overwrite a list, but the list
  // form does not turn a stored string into a list, and the string survives the refusal.
  EXPECT_FALSE(iface_.Insert("Dumps", "/d", true));  // a string is not a list
  EXPECT_TRUE(log_.sink().Contains('E', "Dictionary item is not a list"));
  EXPECT_TRUE(log_.sink().Contains('E', "Failed to get CBencodeList instance with key (Dumps)"));
  EXPECT_EQ(Text(), "d5:Dumps2:/ce");

  EXPECT_TRUE(iface_.Insert("Level", int64_t{-4}));
  EXPECT_TRUE(iface_.Insert("Level", "high", false));
  EXPECT_EQ(Text(), "d5:Dumps2:/c5:Level4:highe");
}

TEST_F(BencodeSettingsTest, DestroyingTheInserterLeavesTheDictionary) {
  {
    auto* owned = new CBencodeSettings(&dictionary_);
    IBencodeSettings* base = owned;
    EXPECT_TRUE(base->Insert("k", int64_t{1}));
    // The inserter only borrows the dictionary, so deleting it must leave the stored entry
    // readable below.
    delete base;  // slot 2, through the interface
  }
  EXPECT_EQ(Text(), "d1:ki1ee");
}

}  // namespace
