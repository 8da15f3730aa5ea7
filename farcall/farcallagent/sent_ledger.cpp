/*
 * Keeps a tab-separated ledger with one line for each report that was delivered, refused or
 * discarded. RecordSent has FormatSentLedgerLine build the line, moves a full ledger aside and
 * appends to the current one. Sha256Hex computes a digest in the text form that suits the hash
 * column; the entry brings its hash ready made.
 */
#include "farcall/farcallagent/sent_ledger.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "hostservices/applog.h"
#include "hostservices/clock.h"
#include "hostservices/url_origin.h"
#include "platform/append_file.h"

namespace farcall {

namespace {

// A name is bytes: whatever could break the line or the columns is written as \xHH.
std::string EscapedName(const std::string& name) {
  std::string out;
  for (const char c : name) {
    // Unsigned, so that bytes from 0x80 up, as in UTF-8 names, pass unchanged where char is
    // signed. A tab becomes \x09, and the backslash is escaped too, so an escape cannot be
    // confused with literal text.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || c == '\\') {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02X", u);
      out += escape;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

// Returns 64 lowercase digits, or an empty string if any OpenSSL step fails; the context is freed
// either way.
std::string Sha256Hex(const void* data, size_t size) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                   &EVP_MD_CTX_free);
  unsigned char digest[EVP_MAX_MD_SIZE] = {};
  unsigned int length = 0;
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1 ||
      EVP_DigestUpdate(context.get(), data, size) != 1 ||
      EVP_DigestFinal_ex(context.get(), digest, &length) != 1) {
    return std::string();
  }
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0xF];
  }
  return hex;
}

std::string FormatSentLedgerLine(const SentLedgerEntry& e) {
  // The discarded flag wins over delivered when both are set.
  const char* outcome = e.discarded ? "discarded" : e.delivered ? "delivered" : "refused";
  return tl::FormatUtcSeconds(e.time) + '\t' + outcome + '\t' +
         EscapedName(e.report) + '\t' + std::to_string(e.size) + '\t' + e.sha256 + '\t' +
         EscapedName(tl::PrintableOrigin(e.server)) + '\t' + std::to_string(e.httpStatus) + '\n';
}

bool RecordSent(const std::string& dataDirectory, const SentLedgerEntry& entry) {
  static const char kFn[] = "farcall::RecordSent";
  const std::string path = dataDirectory + kSentLedgerName;
  std::string text = FormatSentLedgerLine(entry);
  uint64_t size = 0;
  int rc = platform::RegularFileSize(path, size);
  // No ledger yet counts as an empty one; any other error skips both the rename and the append.
  if (rc == ENOENT) {
    size = 0;
    rc = 0;
  }
  // The new line counts towards the limit, so the move happens before the append would reach it.
  // An empty ledger is never moved, even for an oversized line.
  if (rc == 0 && size > 0 && size + text.size() >= kSentLedgerLimit) {
    const std::string rotated = dataDirectory + kSentLedgerRotatedName;
    rc = std::rename(path.c_str(), rotated.c_str()) == 0 ? 0 : errno;
    size = 0;
  }
  if (rc == 0) {
    // A new, empty or just rotated ledger gets the header in the same append as its first line.
    if (size == 0) text.insert(0, kSentLedgerHeader);
    rc = platform::AppendSynced(path, text);
  }
  if (rc != 0) {
    TL_LOG_ERRNO(kFn, 'W', "AppendSynced", rc, nullptr,
                 "The ledger %s cannot be written; %s is not recorded there", path.c_str(),
                 EscapedName(entry.report).c_str());
    return false;
  }
  return true;
}

}  // namespace farcall
