/*
 * Steps through a firmware table to the manufacturer's name. FindSystemManufacturer checks the
 * header's length field, then has parseSMBIOSTable split off one structure at a time; the byte
 * count it reports gives the start of the next one, until a type 1 structure, a malformed one or
 * the end stops the walk.
 */
#include "deviceinfo/smbios_walk.h"

#include <cstdint>

namespace deviceinfo {
namespace {

constexpr size_t kHeaderSize = 8;
constexpr size_t kStructureHeaderSize = 4;  // type, length, handle
constexpr unsigned char kSystemInformation = 1;
constexpr size_t kManufacturerOffset = 4;

}  // namespace

TL_STATUSCODE parseSMBIOSTable(const unsigned char* position, size_t remaining,
                                   unsigned char& type, std::vector<std::string>& strings,
                                   size_t& consumed) {
  strings.clear();
  consumed = 0;
  if (position == nullptr || remaining < kStructureHeaderSize) return TL_STATUS_NOT_FOUND;
  const size_t formatted = position[1];
  if (formatted >= remaining || formatted < kStructureHeaderSize) return TL_STATUS_NOT_FOUND;
  type = position[0];
  size_t at = formatted;
  // Without strings, a structure ends in two zeros. The loop below would stop at the first and
  // count one byte too few, so the next structure would be read from the wrong place.
  if (remaining - at >= 2 && position[at] == 0 && position[at + 1] == 0) {
    consumed = formatted + 2;
    return TL_STATUS_SUCCESS;
  }
  // With a formatted area of 8 bytes followed by "AB", 0, "C", 0, 0, `at` goes 8, 11, 13 and
  // `consumed` becomes 14.
  while (at < remaining) {
    if (position[at] == 0) {
      consumed = at + 1;
      return TL_STATUS_SUCCESS;
    }
    size_t end = at;
    while (end < remaining && position[end] != 0) ++end;
    if (end == remaining) break;  // a string without its terminator
    strings.emplace_back(reinterpret_cast<const char*>(position + at), end - at);
    at = end + 1;
  }
  strings.clear();
  return TL_STATUS_NOT_FOUND;
}

TL_STATUSCODE FindSystemManufacturer(const unsigned char* table, size_t size,
                                     std::string& manufacturer) {
  if (table == nullptr || size < kHeaderSize) return TL_STATUS_NOT_FOUND;
  const unsigned char* data = table + kHeaderSize;
  const size_t dataSize = size - kHeaderSize;
  // Little-endian: bytes 10 01 00 00 (hexadecimal) declare 272 bytes.
  const uint32_t declared = static_cast<uint32_t>(table[4]) | static_cast<uint32_t>(table[5]) << 8 |
                            static_cast<uint32_t>(table[6]) << 16 |
                            static_cast<uint32_t>(table[7]) << 24;
  if (declared != dataSize || dataSize <= 4) return TL_STATUS_NOT_FOUND;

  size_t offset = 0;
  for (;;) {
    unsigned char type = 0;
    std::vector<std::string> strings;
    size_t consumed = 0;
    const TL_STATUSCODE status = parseSMBIOSTable(data + offset, dataSize - offset, type, strings, consumed);
    if (status != TL_STATUS_SUCCESS) return status;
    if (type == kSystemInformation) {
      // The number is a field of the formatted area, which must reach that far.
      if (data[offset + 1] <= kManufacturerOffset) return TL_STATUS_NOT_FOUND;
      const size_t number = data[offset + kManufacturerOffset];
      // String numbers start at 1, so 0 names no string.
      if (number < 1 || number > strings.size()) return TL_STATUS_NOT_FOUND;
      manufacturer = strings[number - 1];
      return manufacturer.empty() ? TL_STATUS_NOT_FOUND : TL_STATUS_SUCCESS;
    }
    // A successful parse consumes at least 5 bytes and at most what remained, so the walk advances
    // and the subtraction below cannot wrap.
    offset += consumed;
    if (dataSize - offset <= 4) return TL_STATUS_NOT_FOUND;
  }
}

}  // namespace deviceinfo
