/*
 * Checks how registry values are read from a view that the fixture fills with one key holding a
 * binary, a number, a text and an empty text value. The tests go through one helper, which
 * surrounds the call with a marked buffer so that both the data and the bytes behind it can be
 * examined; the tests for refused arguments and for another root call the function directly. The
 * size argument goes in as the room and comes out as the size of the data, or as the size needed.
 */
#include <gtest/gtest.h>

#include <string>

#include "farcall/tl_utils.h"
#include "tests/support/registry_view_fixture.h"

namespace {

using namespace TLRuntime::Utils;

const char kKey[] = "Software\\Orvane\\Orvane Tessalink Client\\Test";

class RegistryValueTest : public ::testing::Test {
 protected:
  RegistryValueTest() {
    registry_.Binary(kKey, "Blob", std::string("\x01\x00\x02", 3));
    registry_.Dword(kKey, "Number", 0x11223344);
    registry_.String(kKey, "Text", "hello");
    registry_.String(kKey, "Empty", "");
  }
  // The buffer gets four more bytes than the call is told about, all set to '#', so a write just
  // past the room shows up. The size is kept for tests that need it, and the data is cut to it
  // whatever the status, so it means something only after success.
  TL_STATUSCODE Get(const std::wstring& subkey, const std::wstring& name, unsigned int room,
                    std::string& data, unsigned int& type) {
    buffer_.assign(room + 4, '#');
    unsigned int size = room;
    const TL_STATUSCODE status =
        GetRegistryValue(TLRegistryRoot::HKEY_LOCAL_MACHINE, subkey, name,
                         reinterpret_cast<unsigned char*>(&buffer_[0]), size, type, false);
    lastSize_ = size;
    data = buffer_.substr(0, size);
    return status;
  }
  testsupport::RegistryViewFixture registry_;
  std::string buffer_;
  unsigned int lastSize_ = 0;
};

// The same key as the narrow constant the fixture writes under; the two must be changed together
// or the lookups find nothing.
const std::wstring kWideKey = L"Software\\Orvane\\Orvane Tessalink Client\\Test";

// The number 0x11223344 is delivered as four bytes with the lowest first. The reported size leaves
// out a string's terminator: "hello" counts 5 and is followed by a zero if there is room for one,
// while the empty string gets none even with room.
TEST_F(RegistryValueTest, ReadsEachValueTypeOfTheView) {
  const struct {
    std::wstring name;
    unsigned int room;
    unsigned int type;
    std::string data;
    char after;  // the byte after the data: a terminator for strings with room to spare
  } cases[] = {
      {L"Blob", 16, TL_REG_BINARY, std::string("\x01\x00\x02", 3), '#'},
      {L"Number", 4, TL_REG_DWORD, "\x44\x33\x22\x11", '#'},
      {L"Text", 16, TL_REG_SZ, "hello", '\0'},
      {L"Text", 5, TL_REG_SZ, "hello", '#'},  // no room for the terminator: none written
      {L"Empty", 16, TL_REG_SZ, "", '#'},
  };
  for (const auto& c : cases) {
    std::string data;
    unsigned int type = 99;
    ASSERT_EQ(Get(kWideKey, c.name, c.room, data, type), TL_STATUS_SUCCESS) << c.name.size();
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(data, c.data);
    EXPECT_EQ(buffer_[c.data.size()], c.after);
  }
}

// "hello" needs 5 bytes and gets 3: the size reports 5, and neither the type nor a single byte of
// the buffer is touched. The 7 marks are the room of 3 plus the four guard bytes.
TEST_F(RegistryValueTest, TooSmallAnswersTheSizeNeeded) {
  std::string data;
  unsigned int type = 99;
  EXPECT_EQ(Get(kWideKey, L"Text", 3, data, type), TL_STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(lastSize_, 5u);
  EXPECT_EQ(type, 99u);
  EXPECT_EQ(buffer_, std::string(7, '#'));
}

// Rows with dots or slashes would reach an existing value if the names were used as plain file
// paths. They must fail like any missing key or value.
TEST_F(RegistryValueTest, FailsForWhatIsNotThere) {
  const struct {
    std::wstring subkey, name;
  } cases[] = {
      {kWideKey, L"Missing"},
      {L"Software\\Nowhere", L"Text"},
      {kWideKey + L"\\..\\Test", L"Text"},  // key paths stay inside the view
      {L"..\\..", L"Text"},
      {kWideKey, L"../Test/Text"},
  };
  for (const auto& c : cases) {
    std::string data;
    unsigned int type = 0;
    EXPECT_EQ(Get(c.subkey, c.name, 16, data, type), TL_STATUS_FAILURE);
  }
}

TEST_F(RegistryValueTest, KeyLevelsIgnoreEmptySeparators) {
  std::string data;
  unsigned int type = 0;
  // Leading, doubled and trailing backslashes make empty levels, which are skipped, so this names
  // the same key as the plain path.
  EXPECT_EQ(Get(L"\\Software\\\\Orvane\\Orvane Tessalink Client\\Test\\", L"Text", 16, data, type),
            TL_STATUS_SUCCESS);
  EXPECT_EQ(data, "hello");
}

// Both calls name a value that exists, so the refusal comes from the arguments alone. The size is
// a variable because the function can write to it.
TEST_F(RegistryValueTest, RefusesANullBufferOrNoRoom) {
  unsigned int size = 16, type = 0;
  EXPECT_EQ(GetRegistryValue(TLRegistryRoot::HKEY_LOCAL_MACHINE, kWideKey, L"Text", nullptr, size,
                             type, false),
            TL_STATUS_INVALID_ARGUMENT);
  unsigned char byte = 0;
  size = 0;
  EXPECT_EQ(GetRegistryValue(TLRegistryRoot::HKEY_LOCAL_MACHINE, kWideKey, L"Text", &byte, size,
                             type, true),
            TL_STATUS_INVALID_ARGUMENT);
}

// The same key and value can be read under HKEY_LOCAL_MACHINE, so this failure shows that one root
// does not fall back to another.
TEST_F(RegistryValueTest, RootsAreSeparateTrees) {
  unsigned char buffer[16];
  unsigned int size = sizeof buffer, type = 0;
  EXPECT_EQ(GetRegistryValue(TLRegistryRoot::HKEY_CURRENT_USER, kWideKey, L"Text", buffer, size,
                             type, false),
            TL_STATUS_FAILURE);
}

}  // namespace
