// Firmware bytes through the SMBIOS walk: whatever the table holds, the walk answers a status,
// stays inside the bytes (ASan watches the exact-size copy) and reports consistent sizes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "deviceinfo/smbios_walk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<unsigned char> table(data, data + size);  // exactly `size` bytes on the heap
  const unsigned char* bytes = table.empty() ? nullptr : table.data();

  std::string manufacturer;
  const TL_STATUSCODE status = deviceinfo::FindSystemManufacturer(bytes, table.size(), manufacturer);
  if (status == TL_STATUS_SUCCESS && (manufacturer.empty() || manufacturer.size() >= size)) std::abort();
  if (status != TL_STATUS_SUCCESS && status != TL_STATUS_NOT_FOUND) std::abort();

  // Every structure the walk would take, parsed on its own from the start of the input.
  size_t offset = 0;
  while (offset < table.size()) {
    unsigned char type = 0;
    std::vector<std::string> strings;
    size_t consumed = 0;
    if (deviceinfo::parseSMBIOSTable(bytes + offset, table.size() - offset, type, strings,
                                     consumed) != TL_STATUS_SUCCESS) {
      break;
    }
    size_t stringBytes = 0;
    for (const std::string& s : strings) stringBytes += s.size() + 1;
    if (consumed == 0 || consumed > table.size() - offset || stringBytes >= consumed) std::abort();
    offset += consumed;
  }
  return 0;
}
