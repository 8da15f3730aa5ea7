// CDeviceInfo through its exported operations: the buffer convention and the sources behind it.
#include "farcall/device_info.h"

#include <gtest/gtest.h>

#include <cwctype>
#include <thread>
#include <vector>

#include "platform/host_name.h"
#include "platform/text_conversion.h"
#include "tests/deviceinfo/smbios_table_builder.h"
#include "tests/support/bounded_wait.h"
#include "tests/support/registry_view_fixture.h"

namespace {

// The key behind the UDID tests: the constructor stores a Sid under it, and the caching test later
// changes that value and adds a Nonce.
const char kCacheKey[] = "Software\\Orvane\\Orvane Tessalink Client\\DeviceDetails";

// The process-wide identifier may already have been computed by an earlier test of this process,
// so these tests check the convention and the stability of the answer; the assembled bytes are
// checked in device_id_test.cpp.
class DeviceInfoTest : public ::testing::Test {
 protected:
  // No DMI file is written here, so each test starts without a firmware table and one that wants
  // it calls WriteFirmware first.
  DeviceInfoTest()
      : firmwareEnv_("TL_FIRMWARE_TABLES", firmware_.path()),
        machineIdEnv_("TL_MACHINE_ID_FILE", firmware_.File("machine-id")) {
    registry_.Binary(kCacheKey, "Sid", "sid bytes");
    testsupport::WriteFile(firmware_.File("machine-id"), "0123456789abcdef0123456789abcdef\n");
  }
  // Offers exactly the smallest buffer that works, 40 digits and the closing zero, and checks that
  // success leaves the capacity at 41.
  std::wstring Udid() {
    std::vector<wchar_t> buffer(41, L'#');
    wchar_t* data = buffer.data();
    unsigned int capacity = 41;
    EXPECT_EQ(device_.GetUDID(data, capacity), TL_STATUS_SUCCESS);
    EXPECT_EQ(capacity, 41u);
    return std::wstring(buffer.data());
  }
  void WriteFirmware(const std::string& table) {
    // The file holds the bare structures, so the 8-byte header that SmbiosTable puts in front is
    // cut off. A string shorter than 8 bytes would make substr throw.
    testsupport::WriteFile(firmware_.File("DMI"), table.substr(8));
  }

  testsupport::RegistryViewFixture registry_;
  // Must stay declared before the two ScopedEnv members: members are initialised in declaration
  // order, and both take their values from this directory's path.
  testsupport::TempDir firmware_;
  testsupport::ScopedEnv firmwareEnv_;
  testsupport::ScopedEnv machineIdEnv_;
  CDeviceInfo device_;
};

TEST_F(DeviceInfoTest, UdidIsFortyLowerCaseHexDigits) {
  const std::wstring udid = Udid();
  ASSERT_EQ(udid.size(), 40u);
  // iswxdigit accepts A-F as well as a-f, so the second test is what rules out upper case; decimal
  // digits pass both.
  for (wchar_t c : udid) EXPECT_TRUE(std::iswxdigit(static_cast<wint_t>(c)) && !std::iswupper(static_cast<wint_t>(c)));
}

TEST_F(DeviceInfoTest, UdidNeedsFortyOneCharacters) {
  std::vector<wchar_t> buffer(64, L'#');
  // A refusal reports the 41 characters needed, whatever capacity came in, while success leaves
  // the capacity alone, so 64 stays 64. With 40 the digits would fit but not the closing zero.
  const struct {
    bool null;
    unsigned int capacity;
    TL_STATUSCODE status;
    unsigned int after;
  } cases[] = {
      {true, 41, TL_STATUS_BUFFER_TOO_SMALL, 41},
      {false, 0, TL_STATUS_BUFFER_TOO_SMALL, 41},
      {false, 40, TL_STATUS_BUFFER_TOO_SMALL, 41},
      {false, 41, TL_STATUS_SUCCESS, 41},
      {false, 64, TL_STATUS_SUCCESS, 64},
  };
  for (const auto& c : cases) {
    // Refilled for every case, so that what an earlier successful call wrote cannot be taken for a
    // write by this one.
    std::fill(buffer.begin(), buffer.end(), L'#');
    wchar_t* data = c.null ? nullptr : buffer.data();
    unsigned int capacity = c.capacity;
    EXPECT_EQ(device_.GetUDID(data, capacity), c.status) << c.capacity;
    EXPECT_EQ(capacity, c.after);
    if (c.status == TL_STATUS_SUCCESS) {
      EXPECT_EQ(buffer[40], L'\0');
      // With a capacity of 64 there is room beyond the zero, and the call must still not touch it.
      EXPECT_EQ(buffer[41], L'#');
    } else {
      EXPECT_EQ(buffer[0], L'#');
    }
  }
}

TEST_F(DeviceInfoTest, UdidIsCachedAcrossCallsInstancesAndThreads) {
  const std::wstring first = Udid();
  // Different sources now: a cached identifier does not read them again.
  registry_.Binary(kCacheKey, "Sid", "another sid");
  registry_.Dword(kCacheKey, "Nonce", 77);
  EXPECT_EQ(Udid(), first);
  std::vector<testsupport::BoundedThread> threads;
  std::vector<std::wstring> seen(8);
  for (size_t t = 0; t < seen.size(); ++t) {
    threads.emplace_back([&seen, t] {
      CDeviceInfo own;
      std::vector<wchar_t> buffer(41);
      wchar_t* data = buffer.data();
      unsigned int capacity = 41;
      if (own.GetUDID(data, capacity) == TL_STATUS_SUCCESS) seen[t] = buffer.data();
    });
  }
  for (auto& t : threads) t.Join("a thread reading the cached identifier");
  for (const std::wstring& udid : seen) EXPECT_EQ(udid, first);
}

TEST_F(DeviceInfoTest, SystemTypeNeedsFourCharacters) {
  wchar_t buffer[8] = {};
  unsigned int capacity = 3;
  EXPECT_EQ(device_.GetSystemType(buffer, capacity), TL_STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(capacity, 4u);
  // Set again before each call because the refusal has overwritten it. Null with enough capacity
  // is answered like a short buffer, and the 8 comes back as 4.
  capacity = 8;
  EXPECT_EQ(device_.GetSystemType(nullptr, capacity), TL_STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(capacity, 4u);
  capacity = 8;
  ASSERT_EQ(device_.GetSystemType(buffer, capacity), TL_STATUS_SUCCESS);
  // Unlike GetUDID, success here also sets the capacity to the characters used: three and the
  // closing zero.
  EXPECT_EQ(capacity, 4u);
  EXPECT_EQ(std::wstring(buffer), sizeof(void*) == 8 ? L"x64" : L"x86");
}

TEST_F(DeviceInfoTest, HostNameFollowsTheBufferConvention) {
  std::string expected;
  // The expected name comes from the platform helper at run time, so the test holds on any machine
  // whose name can be read.
  ASSERT_EQ(platform::GetFullyQualifiedHostName(expected), 0);
  const std::wstring name = platform::Utf8ToWide(expected);
  // Counted after the conversion, since the capacity is in wide characters and a UTF-8 name may
  // have more bytes than that.
  const unsigned int needed = static_cast<unsigned int>(name.size() + 1);

  unsigned int capacity = 0;
  EXPECT_EQ(device_.GetHostName(nullptr, capacity), TL_STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(capacity, needed);
  std::vector<wchar_t> buffer(needed + 8, L'#');
  capacity = needed - 1;
  EXPECT_EQ(device_.GetHostName(buffer.data(), capacity), TL_STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(capacity, needed);
  // One character short must write nothing at all, not a truncated name.
  EXPECT_EQ(buffer[0], L'#');
  capacity = needed + 8;
  ASSERT_EQ(device_.GetHostName(buffer.data(), capacity), TL_STATUS_SUCCESS);
  EXPECT_EQ(capacity, needed);
  EXPECT_EQ(std::wstring(buffer.data()), name);
}

TEST_F(DeviceInfoTest, ManufacturerFromTheFirmwareTable) {
  // The type 0 structure comes first, so the manufacturer is found only by stepping over it.
  WriteFirmware(testsupport::SmbiosTable(testsupport::SmbiosStructure(0, {"bios"}) +
                                         testsupport::SmbiosStructure(1, {"Acme \xc3\x89quipement"})));
  const std::wstring expected = L"Acme \u00c9quipement";
  // The two UTF-8 bytes of the accented letter become one wide character: 15 characters and the
  // zero make 16, where counting bytes would give 17.
  const unsigned int needed = static_cast<unsigned int>(expected.size() + 1);
  for (unsigned int tooSmall : {0u, needed - 1}) {
    unsigned int capacity = tooSmall;
    wchar_t buffer[64];
    EXPECT_EQ(device_.GetManufacturerName(buffer, capacity), TL_STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(capacity, needed);
  }
  unsigned int capacity = 64;
  EXPECT_EQ(device_.GetManufacturerName(nullptr, capacity), TL_STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(capacity, needed);
  wchar_t buffer[64];
  capacity = 64;
  ASSERT_EQ(device_.GetManufacturerName(buffer, capacity), TL_STATUS_SUCCESS);
  EXPECT_EQ(capacity, 64u);  // left as it was
  EXPECT_EQ(std::wstring(buffer), expected);
}

TEST_F(DeviceInfoTest, ManufacturerNotFoundWithoutAUsableTable) {
  wchar_t buffer[64];
  unsigned int capacity = 64;
  EXPECT_EQ(device_.GetManufacturerName(buffer, capacity), TL_STATUS_NOT_FOUND);  // no table
  // The last argument sets byte 4, the manufacturer's string number, to 0, which selects no string
  // although "Acme" is present.
  WriteFirmware(testsupport::SmbiosTable(testsupport::SmbiosStructure(1, {"Acme"}, 0)));
  EXPECT_EQ(device_.GetManufacturerName(buffer, capacity), TL_STATUS_NOT_FOUND);
  // Not found reports no needed size, so the capacity keeps its value, unlike after a buffer that
  // is too small.
  EXPECT_EQ(capacity, 64u);
}

}  // namespace
