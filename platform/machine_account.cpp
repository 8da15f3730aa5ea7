/*
 * Turns the text of a machine id into a keyed hash that stands for this machine. Candidate files
 * are tried in order, and the first one that parses into 16 raw bytes supplies the HMAC key. An
 * unreadable, overlong or malformed file only moves the search on, while a failing digest ends it.
 */
#include "platform/machine_account.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cerrno>

#include "platform/regular_file.h"

namespace platform {
namespace {

// Hashed into every identifier, so changing even one character gives each machine a new one.
constexpr char kPurpose[] = "tessalink-feedback";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ParseMachineId(const std::string& text, MachineAccountId& raw) {
  if (text.size() != 32 && !(text.size() == 33 && text[32] == '\n')) return false;
  for (size_t i = 0; i < raw.size(); ++i) {
    const int high = HexValue(text[2 * i]);
    const int low = HexValue(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    raw[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return true;
}

}  // namespace

std::vector<std::string> MachineIdFiles(const std::string& configured) {
  if (!configured.empty()) return {configured};
  return {"/etc/machine-id", "/var/lib/dbus/machine-id"};
}

int GetMachineAccountId(const std::vector<std::string>& files, MachineAccountId& id) {
  int firstError = 0;
  bool anyRead = false;
  for (const std::string& path : files) {
    // A machine id is one short line: a longer file is read, but as no machine id.
    std::string text;
    const int rc = ReadRegularFile(path, 64, text);
    if (rc != 0 && rc != EFBIG) {
      if (firstError == 0) firstError = rc;
      continue;
    }
    anyRead = true;
    if (rc == EFBIG) continue;
    MachineAccountId raw{};
    if (!ParseMachineId(text, raw)) continue;

    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    // sizeof counts the terminating NUL, so one is taken off to hash the text alone.
    if (HMAC(EVP_sha256(), raw.data(), static_cast<int>(raw.size()),
             reinterpret_cast<const unsigned char*>(kPurpose), sizeof kPurpose - 1, digest,
             &digestLength) == nullptr ||
        digestLength < id.size()) {
      return kMachineAccountDigestFailed;
    }
    std::copy(digest, digest + id.size(), id.begin());
    return 0;
  }
  // A file that was read outweighs an earlier failure: ENOENT and then a malformed file gives
  // EINVAL, while EACCES and then ENOENT gives EACCES.
  if (anyRead) return EINVAL;
  return firstError != 0 ? firstError : ENOENT;
}

}  // namespace platform
