// The machine account identifier: an identifier of this machine that only this module derives, so
// that it cannot be linked with other software that hashes the raw machine id. It is the first 16
// bytes of HMAC-SHA256, keyed with the 16 bytes of the machine id, over "tessalink-feedback".
#ifndef PLATFORM_MACHINE_ACCOUNT_H
#define PLATFORM_MACHINE_ACCOUNT_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

using MachineAccountId = std::array<uint8_t, 16>;

// Answered when the digest itself fails (never an errno value).
constexpr int kMachineAccountDigestFailed = -1;

// Where the machine id is read from, in order: `configured` alone when it is not empty, else
// /etc/machine-id and then /var/lib/dbus/machine-id.
std::vector<std::string> MachineIdFiles(const std::string& configured);

// The first file of `files` that holds a machine id (32 hexadecimal digits, then optionally a line
// feed) gives the identifier. Answers 0; EINVAL when a file was read but none held a valid id; the
// errno of the first file when none could be read; kMachineAccountDigestFailed.
int GetMachineAccountId(const std::vector<std::string>& files, MachineAccountId& id);

}  // namespace platform

#endif
