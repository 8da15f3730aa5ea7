// The firmware's SMBIOS table, from sysfs: the entry point and the structure table in one
// directory (the TL_FIRMWARE_TABLES setting, /sys/firmware/dmi/tables by default).
#ifndef PLATFORM_SMBIOS_H
#define PLATFORM_SMBIOS_H

#include <string>

namespace platform {

// Size of the header in front of the structure table: calling method, major version, minor
// version, DMI revision (one byte each) and the table's length (32 bits, little-endian).
constexpr size_t kSmbiosHeaderSize = 8;
// A structure table larger than this is not read.
constexpr size_t kSmbiosTableMaxBytes = 16 << 20;

// Fills `table` with the header and the bytes of "DMI". The versions come from
// "smbios_entry_point" (a 2.x "_SM_" or a 3.x "_SM3_" anchor) and are 0 when it is missing or
// unrecognised. Answers 0, or the errno of reading "DMI" (ENOENT on a machine without tables,
// EACCES without the right to read them, EFBIG when too large).
int ReadSmbiosTable(const std::string& directory, std::string& table);

}  // namespace platform

#endif
