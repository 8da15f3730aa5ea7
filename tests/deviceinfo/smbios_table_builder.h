// Builds SMBIOS tables (the 8-byte header and structures) for the tests and the fuzz seeds.
#ifndef TESTS_DEVICEINFO_SMBIOS_TABLE_BUILDER_H
#define TESTS_DEVICEINFO_SMBIOS_TABLE_BUILDER_H

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// One structure: type, a formatted area of `formattedLength` bytes (header included, byte 4 set to
// `byte4`), then the strings and the closing zeros.
inline std::string SmbiosStructure(uint8_t type, const std::vector<std::string>& strings,
                                   uint8_t byte4 = 1, uint8_t formattedLength = 8) {
  std::string s(formattedLength, '\0');
  s[0] = static_cast<char>(type);
  s[1] = static_cast<char>(formattedLength);
  if (formattedLength > 4) s[4] = static_cast<char>(byte4);
  for (const std::string& text : strings) s += text + '\0';
  if (strings.empty()) s += '\0';
  s += '\0';
  return s;
}

// The header with the structure table's true length, then the table.
inline std::string SmbiosTable(const std::string& structures) {
  std::string table("\0\x03\x04\x00", 4);
  const auto length = static_cast<uint32_t>(structures.size());
  for (int shift = 0; shift < 32; shift += 8) table.push_back(static_cast<char>(length >> shift));
  return table + structures;
}

}  // namespace testsupport

#endif
