/*
 * Builds one buffer from two sysfs files: the structure table, which has to be readable, and the
 * entry point, which only supplies version numbers. The table is read first, and its error ends
 * the call before the caller's buffer is touched.
 */
#include "platform/smbios.h"

#include <cstdint>

#include "platform/regular_file.h"

namespace platform {

int ReadSmbiosTable(const std::string& directory, std::string& table) {
  std::string structures;
  const int rc = ReadRegularFile(directory + "/DMI", kSmbiosTableMaxBytes, structures);
  if (rc != 0) return rc;

  uint8_t major = 0, minor = 0, revision = 0;
  std::string entry;
  if (ReadRegularFile(directory + "/smbios_entry_point", 4096, entry) == 0) {
    const auto byte = [&entry](size_t i) { return static_cast<uint8_t>(entry[i]); };
    // The size checks come first because `byte` does not check its index: byte(30) below needs 31
    // bytes.
    if (entry.size() >= 24 && entry.compare(0, 5, "_SM3_") == 0) {
      major = byte(7), minor = byte(8), revision = byte(9);
    } else if (entry.size() >= 31 && entry.compare(0, 4, "_SM_") == 0) {
      major = byte(6), minor = byte(7), revision = byte(30);
    }
  }

  const auto length = static_cast<uint32_t>(structures.size());
  table.clear();
  table.reserve(kSmbiosHeaderSize + structures.size());
  table.push_back('\0');  // calling method
  table.push_back(static_cast<char>(major));
  table.push_back(static_cast<char>(minor));
  table.push_back(static_cast<char>(revision));
  // Lowest byte first on any host: 0x1234 is written as 34 12 00 00.
  for (int shift = 0; shift < 32; shift += 8) table.push_back(static_cast<char>(length >> shift));
  table += structures;
  return 0;
}

}  // namespace platform
