// The device identifier from the registry view and the machine account, and its cache.
#include "deviceinfo/device_id.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/machine_account.h"
#include "tests/support/bounded_wait.h"
#include "tests/support/registry_view_fixture.h"
#include "tests/support/sha1_vectors.h"

namespace {

using deviceinfo::Bytes;

// Tests how a device identifier is put together from cached registry values, system registry
// values and the machine account, and how the result is kept. The fixture sets up a temporary
// registry view and a machine-id file, and Compute runs the assembly on them and returns the bytes
// as a string. The digest and cache tests need no fixture: the cache gets its value from a
// callback, so a test can count calls or make them fail.
const char kCacheKey[] = "Software\\Orvane\\Orvane Tessalink Client\\DeviceDetails";
const char kOsKey[] = "Software\\Microsoft\\Windows NT\\CurrentVersion";
const char kMachineId[] = "0123456789abcdef0123456789abcdef\n";
// The machine account identifier of kMachineId (see the platform tests).
const std::string kAccount("\x15\x32\x74\x6a\x81\xf3\xf6\xec\xce\xf3\xf5\x72\x0f\xb2\x48\x9b", 16);

class DeviceIdTest : public ::testing::Test {
 protected:
  // The registry view and the directory are members declared before sources_, so they exist when
  // their paths are taken here.
  DeviceIdTest() {
    testsupport::WriteFile(machineIdDir_.File("machine-id"), kMachineId);
    sources_ = {registry_.root(), {machineIdDir_.File("machine-id")}, ""};
  }
  std::string Compute(TL_STATUSCODE expected = TL_STATUS_SUCCESS) {
    // Starts with leftover bytes, so an identifier that was appended to, or not cleared on
    // failure, would show in the result.
    Bytes id = {9, 9};
    EXPECT_EQ(deviceinfo::ComputeDeviceId(sources_, id), expected);
    return std::string(id.begin(), id.end());
  }
  testsupport::RegistryViewFixture registry_;
  testsupport::TempDir machineIdDir_;
  deviceinfo::DeviceSources sources_;
};

TEST_F(DeviceIdTest, AssemblesNonceProductIdsAndSidInThatOrder) {
  // The fallback value is 32 bytes long: the 16 of the account followed by 16 zero bytes.
  const std::string osSid = kAccount + std::string(16, '\0');
  // The cached Sid decides which side supplies the product ids. With it, missing ids are left out
  // even if the system has them; without it, cached ids are ignored and the system's are used. The
  // nonce counts in both cases. The order is nonce, DigitalProductId4, DigitalProductId, Sid.
  const struct {
    const char* label;
    bool sid, pid, pid4, nonce, osPid, osPid4;
    std::string expected;
  } cases[] = {
      {"cache: all", true, true, true, true, false, false, "NNNN" "P4" "P" "S"},
      {"cache: Sid only", true, false, false, false, false, false, "S"},
      {"cache: Sid and nonce", true, false, false, true, false, false, "NNNN" "S"},
      {"cache: Sid and one product id", true, false, true, false, true, true, "P4" "S"},
      {"no cached Sid: the system's values", false, true, true, false, true, true,
       "o4" "o" + osSid},
      {"no cached Sid, nonce still counts", false, true, true, true, false, false, "NNNN" + osSid},
      {"nothing but the machine account", false, false, false, false, false, false, osSid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    testsupport::RegistryViewFixture fresh;  // replaces TL_REGISTRY_ROOT for this case
    // The sources must follow the new view, or the case would still read the root set by the
    // fixture.
    sources_.registryRoot = fresh.root();
    if (c.sid) fresh.Binary(kCacheKey, "Sid", "S");
    if (c.pid) fresh.Binary(kCacheKey, "DigitalProductId", "P");
    if (c.pid4) fresh.Binary(kCacheKey, "DigitalProductId4", "P4");
    // Four equal bytes, so byte order plays no part here; the next test covers it.
    if (c.nonce) fresh.Dword(kCacheKey, "Nonce", 0x4e4e4e4e);
    if (c.osPid) fresh.Binary(kOsKey, "DigitalProductId", "o");
    if (c.osPid4) fresh.Binary(kOsKey, "DigitalProductId4", "o4");
    EXPECT_EQ(Compute(), c.expected);
  }
}

TEST_F(DeviceIdTest, NonceIsLittleEndianAndOnlyAFourByteDword) {
  registry_.Binary(kCacheKey, "Sid", "S");
  registry_.Dword(kCacheKey, "Nonce", 0x01020304);
  // 0x01020304 is stored with its lowest byte first, giving 04 03 02 01 in front of the Sid.
  EXPECT_EQ(Compute(), std::string("\x04\x03\x02\x01", 4) + "S");
  // The DWORD has to go first, so that the binary value is the one Nonce left. It holds the same
  // four bytes and is still skipped because of its type.
  registry_.Remove(kCacheKey, "Nonce.dword");
  registry_.Binary(kCacheKey, "Nonce", "\x04\x03\x02\x01");  // not a DWORD
  EXPECT_EQ(Compute(), "S");
}

TEST_F(DeviceIdTest, EmptyOrNonBinaryCachedValuesCountAsMissing) {
  // An empty Sid does not count as cached, so the result falls back to the machine account.
  registry_.Binary(kCacheKey, "Sid", "");
  registry_.String(kCacheKey, "DigitalProductId", "P");
  EXPECT_EQ(Compute(), kAccount + std::string(16, '\0'));
}

TEST_F(DeviceIdTest, FailsWithoutAnySid) {
  // With no readable machine-id file and no cached Sid, both sources are gone. A product id alone
  // does not make an identifier, and the output must come back empty.
  sources_.machineIdFiles = {machineIdDir_.File("missing")};
  registry_.Binary(kCacheKey, "DigitalProductId", "P");
  EXPECT_EQ(Compute(TL_STATUS_FAILURE), "");
}

TEST(DeviceIdDigestTest, LowerCaseHexOfSha1) {
  // Shared by all the calls, so each one has to replace the earlier digest and not append to it.
  std::wstring text;
  for (const auto& v : testsupport::Sha1Vectors()) {
    ASSERT_EQ(deviceinfo::getSHA1Hash(reinterpret_cast<const unsigned char*>(v.input.data()),
                                      v.input.size(), text),
              TL_STATUS_SUCCESS);
    EXPECT_EQ(text, std::wstring(v.hex, v.hex + std::char_traits<char>::length(v.hex)));
  }
  const unsigned char abc[] = {'a', 'b', 'c'};
  // Length zero is valid input as long as the pointer is not null; a null pointer is refused even
  // with length zero.
  ASSERT_EQ(deviceinfo::getSHA1Hash(abc, 0, text), TL_STATUS_SUCCESS);
  EXPECT_EQ(text, deviceinfo::kEmptyInputDigest);
  EXPECT_EQ(deviceinfo::getSHA1Hash(nullptr, 0, text), TL_STATUS_INVALID_ARGUMENT);
}

TEST(DeviceIdCacheTest, ComputesOnceAndReusesTheValue) {
  deviceinfo::DeviceIdCache cache;
  int computations = 0;
  const auto compute = [&](Bytes& out) {
    ++computations;
    out = {1, 2, 3};
    return TL_STATUS_SUCCESS;
  };
  Bytes first, second;
  ASSERT_EQ(cache.Get(first, compute), TL_STATUS_SUCCESS);
  // This callback would fail if it were called, so success shows that the stored value was used.
  ASSERT_EQ(cache.Get(second, [](Bytes&) { return TL_STATUS_FAILURE; }), TL_STATUS_SUCCESS);
  EXPECT_EQ(first, (Bytes{1, 2, 3}));
  EXPECT_EQ(second, first);
  EXPECT_EQ(computations, 1);
}

TEST(DeviceIdCacheTest, EmptyOrFailedResultsAreComputedAgain) {
  deviceinfo::DeviceIdCache cache;
  // Filled beforehand to show that a failure clears the caller's buffer.
  Bytes out = {7};
  EXPECT_EQ(cache.Get(out, [](Bytes&) { return TL_STATUS_FAILURE; }), TL_STATUS_FAILURE);
  EXPECT_TRUE(out.empty());
  // An empty result is passed on as success but not kept; the next call must run its own callback
  // to get 5.
  EXPECT_EQ(cache.Get(out, [](Bytes& b) { b.clear(); return TL_STATUS_SUCCESS; }), TL_STATUS_SUCCESS);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(cache.Get(out, [](Bytes& b) { b = {5}; return TL_STATUS_SUCCESS; }), TL_STATUS_SUCCESS);
  EXPECT_EQ(out, Bytes{5});
}

TEST(DeviceIdCacheTest, ConcurrentCallersSeeOneWholeValue) {
  deviceinfo::DeviceIdCache cache;
  std::atomic<int> computations{0};
  const Bytes value(4096, 0xAB);
  std::vector<testsupport::BoundedThread> threads;
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        Bytes out;
        cache.Get(out, [&](Bytes& b) {
          ++computations;
          b = value;
          return TL_STATUS_SUCCESS;
        });
        if (out != value) ++mismatches;
      }
    });
  }
  for (auto& t : threads) t.Join("a thread of the cache");
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_EQ(computations.load(), 1);
}

}  // namespace
