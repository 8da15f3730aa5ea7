// The walk over an SMBIOS table (the 8-byte header and the structure table) to the system
// manufacturer. The table comes from firmware, so every length and string number is checked
// against the bytes actually there: bad tables answer TL_STATUS_NOT_FOUND and are never read
// beyond their end.
#ifndef DEVICEINFO_SMBIOS_WALK_H
#define DEVICEINFO_SMBIOS_WALK_H

#include <cstddef>
#include <string>
#include <vector>

#include "farcall/tl_statuscode.h"

namespace deviceinfo {

// One structure at `position` with `remaining` bytes left: its type, its strings (numbered from
// 1) and the bytes it occupies, string set included. TL_STATUS_NOT_FOUND for fewer than 4 bytes,
// a formatted area shorter than the 4-byte structure header or reaching the end, or a string set
// without its terminating zeros.
TL_STATUSCODE parseSMBIOSTable(const unsigned char* position, size_t remaining,
                                   unsigned char& type, std::vector<std::string>& strings,
                                   size_t& consumed);

// The manufacturer string (UTF-8 bytes) of the first System Information (type 1) structure.
// TL_STATUS_NOT_FOUND when the header's length does not match the table, or the structure or its
// string is missing or empty.
TL_STATUSCODE FindSystemManufacturer(const unsigned char* table, size_t size,
                                     std::string& manufacturer);

}  // namespace deviceinfo

#endif
