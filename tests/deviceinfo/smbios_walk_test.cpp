/*
 * Feeds hand-built SMBIOS tables to the manufacturer search, and single structures to the parser
 * that splits one into its type, strings and size. The tables come from the shared builder, and
 * several bad ones are made by changing or cutting bytes of a good one. Absent and malformed data
 * give the same not-found status. The two functions treat their output differently on failure: the
 * search leaves the caller's string alone, while the parser empties the list of strings.
 */
#include "deviceinfo/smbios_walk.h"

#include <gtest/gtest.h>

#include "tests/deviceinfo/smbios_table_builder.h"

namespace {

using testsupport::SmbiosStructure;
using testsupport::SmbiosTable;

TL_STATUSCODE Manufacturer(const std::string& table, std::string& out) {
  // Copied to a buffer of exactly the table's size, so a read past its end shows under ASan.
  std::vector<unsigned char> exact(table.begin(), table.end());
  // An empty vector's data() may or may not be null, so the empty table is passed as a definite
  // null with size 0.
  return deviceinfo::FindSystemManufacturer(exact.empty() ? nullptr : exact.data(), exact.size(), out);
}

TEST(SmbiosWalkTest, FindsTheManufacturerOfTheSystemInformation) {
  // Byte 4 counts strings from 1, so 2 picks "Acme" after "x". The type 3 structure has no strings
  // and ends in two zeros, which the search must step over. In the 27-byte case the strings start
  // at offset 27, so their place has to come from the length byte.
  const struct {
    const char* label;
    std::string table;
    std::string manufacturer;
  } cases[] = {
      {"first structure", SmbiosTable(SmbiosStructure(1, {"Acme Corp", "Box 9"})), "Acme Corp"},
      {"second string", SmbiosTable(SmbiosStructure(1, {"x", "Acme"}, 2)), "Acme"},
      {"after others", SmbiosTable(SmbiosStructure(0, {"BIOS vendor", "1.0"}) +
                                   SmbiosStructure(3, {}) + SmbiosStructure(1, {"Acme"})),
       "Acme"},
      {"long formatted area", SmbiosTable(SmbiosStructure(1, {"Acme"}, 1, 27)), "Acme"},
      {"UTF-8 bytes stay", SmbiosTable(SmbiosStructure(1, {"Soci\xc3\xa9t\xc3\xa9"})), "Soci\xc3\xa9t\xc3\xa9"},
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(Manufacturer(c.table, out), TL_STATUS_SUCCESS) << c.label;
    EXPECT_EQ(out, c.manufacturer) << c.label;
  }
}

TEST(SmbiosWalkTest, BadTablesAreNotFound) {
  const std::string good = SmbiosTable(SmbiosStructure(1, {"Acme"}));
  std::string lengthTooLong = good;
  // Byte 4 of the table is the low byte of the little-endian length. The structure takes 8 + 5 + 1
  // = 14 bytes, so this claims 15 and the next one 13; neither matches the data.
  lengthTooLong[4] = static_cast<char>(lengthTooLong[4] + 1);
  std::string lengthTooShort = good;
  lengthTooShort[4] = static_cast<char>(lengthTooShort[4] - 1);
  std::string formattedPastEnd = SmbiosStructure(1, {"Acme"});
  // The formatted area now claims all 14 bytes of the structure, which leaves nothing for the
  // strings or the closing zeros.
  formattedPastEnd[1] = static_cast<char>(formattedPastEnd.size());
  std::string unterminated = SmbiosStructure(1, {"Acme"});
  unterminated.resize(unterminated.size() - 2);  // "Acme" without its zero, no closing zero
  std::string noClosingZero = SmbiosStructure(1, {"Acme"});
  // "Acme" keeps its own zero here; only the one that ends the string list is gone.
  noClosingZero.pop_back();
  // Tables passed through SmbiosTable carry a true length, so they are refused for their
  // structures and not for the header. A formatted area of 4 bytes ends just before byte 4, so
  // there is no string number to read.
  const struct {
    const char* label;
    std::string table;
  } cases[] = {
      {"empty", ""},
      {"header only", SmbiosTable("")},
      {"short header", good.substr(0, 7)},
      {"length beyond the data", lengthTooLong},
      {"length short of the data", lengthTooShort},
      {"tiny table", SmbiosTable(std::string("\x01\x04\x00\x00", 4))},
      {"manufacturer number 0", SmbiosTable(SmbiosStructure(1, {"Acme"}, 0))},
      {"manufacturer number too large", SmbiosTable(SmbiosStructure(1, {"Acme", "B"}, 3))},
      {"no strings at all", SmbiosTable(SmbiosStructure(1, {}, 1))},
      {"number outside the formatted area", SmbiosTable(SmbiosStructure(1, {"Acme"}, 1, 4))},
      {"formatted area past the end", SmbiosTable(formattedPastEnd)},
      {"formatted area shorter than a header", SmbiosTable(std::string("\x01\x02\x00\x00\x00\x00", 6))},
      {"unterminated string", SmbiosTable(unterminated)},
      {"missing closing zero", SmbiosTable(noClosingZero)},
      {"no system information", SmbiosTable(SmbiosStructure(0, {"v"}) + SmbiosStructure(2, {"b"}))},
      {"truncated after a structure", SmbiosTable(SmbiosStructure(0, {"v"}) + std::string("\x01\x08", 2))},
  };
  for (const auto& c : cases) {
    // Starts with a value so that a search that clears or partly fills its output before failing
    // is noticed.
    std::string out = "kept";
    EXPECT_EQ(Manufacturer(c.table, out), TL_STATUS_NOT_FOUND) << c.label;
    EXPECT_EQ(out, "kept") << c.label;
  }
}

TEST(SmbiosWalkTest, ParsesOneStructureAndWhatItOccupies) {
  // The first case consumes 14 bytes: 8 formatted, 2 for "a", 3 for "bc" and 1 closing zero;
  // "tail" is not counted. Without strings it is 8 + 2 = 10. The literals before "ab" are split
  // because a hex escape would otherwise take in the letters a and b.
  const struct {
    std::string bytes;
    TL_STATUSCODE status;
    std::vector<std::string> strings;
    size_t consumed;
  } cases[] = {
      {SmbiosStructure(4, {"a", "bc"}) + "tail", TL_STATUS_SUCCESS, {"a", "bc"}, 8 + 2 + 3 + 1},
      {SmbiosStructure(4, {}) + "tail", TL_STATUS_SUCCESS, {}, 10},
      {std::string("\x04\x04\x00\x00\x00", 5), TL_STATUS_SUCCESS, {}, 5},  // one closing zero at the end
      {std::string("\x04\x04\x00", 3), TL_STATUS_NOT_FOUND, {}, 0},
      {std::string("\x04\x05\x00\x00\x00", 5), TL_STATUS_NOT_FOUND, {}, 0},
      {std::string("\x04\x04\x00\x00" "ab", 6), TL_STATUS_NOT_FOUND, {}, 0},
      {std::string("\x04\x04\x00\x00" "ab\0", 7), TL_STATUS_NOT_FOUND, {}, 0},
  };
  for (const auto& c : cases) {
    std::vector<unsigned char> exact(c.bytes.begin(), c.bytes.end());
    unsigned char type = 0;
    // The old entry must be gone in every case, failures included, since each expected list lacks
    // it.
    std::vector<std::string> strings = {"old"};
    size_t consumed = 99;
    EXPECT_EQ(deviceinfo::parseSMBIOSTable(exact.data(), exact.size(), type, strings, consumed),
              c.status);
    EXPECT_EQ(strings, c.strings);
    // Type and consumed size are compared only on success; the failing rows' 0 is a filler that is
    // not checked.
    if (c.status == TL_STATUS_SUCCESS) {
      EXPECT_EQ(type, 4);
      EXPECT_EQ(consumed, c.consumed);
    }
  }
}

}  // namespace
