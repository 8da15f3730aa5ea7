// Firmware files through ReadSmbiosTable and the manufacturer search: whatever "smbios_entry_point"
// and "DMI" hold, the table read is the 8-byte header (versions from a recognised anchor, the DMI
// length) followed by DMI unchanged, and the walk over it stays inside it.
//
// Input: entry-point length (first byte), the entry point, then the DMI bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "deviceinfo/smbios_walk.h"
#include "fuzz_support.h"
#include "platform/smbios.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t entryLength = data[0] < size - 1 ? data[0] : size - 1;
  const std::string entry(reinterpret_cast<const char*>(data) + 1, entryLength);
  const std::string dmi(reinterpret_cast<const char*>(data) + 1 + entryLength, size - 1 - entryLength);
  const std::string& dir = fuzzsupport::ScratchDir();
  fuzzsupport::WriteWhole(dir + "/smbios_entry_point", entry);
  fuzzsupport::WriteWhole(dir + "/DMI", dmi);

  std::string table;
  if (platform::ReadSmbiosTable(dir, table) != 0) std::abort();
  if (table.size() != platform::kSmbiosHeaderSize + dmi.size() ||
      table.compare(platform::kSmbiosHeaderSize, std::string::npos, dmi) != 0 || table[0] != 0) {
    std::abort();
  }
  uint32_t length = 0;
  for (int i = 0; i < 4; ++i) length |= static_cast<uint32_t>(static_cast<unsigned char>(table[4 + i])) << (8 * i);
  if (length != dmi.size()) std::abort();
  const bool anchored = (entry.size() >= 24 && entry.compare(0, 5, "_SM3_") == 0) ||
                        (entry.size() >= 31 && entry.compare(0, 4, "_SM_") == 0);
  if (!anchored && (table[1] != 0 || table[2] != 0 || table[3] != 0)) std::abort();

  std::string manufacturer;
  const TL_STATUSCODE status = deviceinfo::FindSystemManufacturer(
      reinterpret_cast<const unsigned char*>(table.data()), table.size(), manufacturer);
  if (status == TL_STATUS_SUCCESS && (manufacturer.empty() || manufacturer.size() >= dmi.size())) std::abort();
  if (status != TL_STATUS_SUCCESS && status != TL_STATUS_NOT_FOUND) std::abort();
  return 0;
}
