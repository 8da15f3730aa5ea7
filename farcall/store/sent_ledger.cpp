/*
 * Hashes report bytes, appends one tab-separated line per outcome to the ledger and reads the
 * delivered digests back. The reader counts on names being escaped when written, since a raw tab
 * or line feed in one would shift the fields. Rotation is settled before the append, so a line is
 * not split between the two files.
 */
#include "farcall/store/sent_ledger.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

#include "farcall/store/escaped_name.h"
#include "hostservices/applog.h"
#include "hostservices/clock.h"
#include "hostservices/url_origin.h"
#include "platform/append_file.h"
#include "platform/regular_file.h"

namespace farcall {

std::string Sha256Hex(const void* data, size_t size) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                   &EVP_MD_CTX_free);
  unsigned char digest[EVP_MAX_MD_SIZE] = {};
  unsigned int length = 0;
  // The steps run in order and stop at the first that fails; a context that could not be allocated
  // counts as a failure too.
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
  // Discarded is tested first because delivered is true by default: an entry with both set reads
  // "discarded".
  const char* outcome = e.discarded ? "discarded" : e.delivered ? "delivered" : "refused";
  return tl::FormatUtcSeconds(e.time) + '\t' + outcome + '\t' +
         EscapedName(e.report) + '\t' + std::to_string(e.size) + '\t' + e.sha256 + '\t' +
         EscapedName(tl::PrintableOrigin(e.server)) + '\t' + std::to_string(e.httpStatus) + '\n';
}

std::set<std::string> DeliveredDigests(const std::string& dataDirectory) {
  std::set<std::string> digests;
  for (const char* name : {kSentLedgerRotatedName, kSentLedgerName}) {
    std::string text;
    // A missing file is passed over like an unreadable one, so the other still counts.
    if (platform::ReadRegularFile(dataDirectory + name, SIZE_MAX, text) != 0) continue;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      std::vector<std::string> fields;
      size_t from = start;
      // A tab beyond end belongs to a later line; npos, the largest size_t, ends the loop as well.
      for (size_t tab; (tab = text.find('\t', from)) < end; from = tab + 1) {
        fields.push_back(text.substr(from, tab - from));
      }
      fields.push_back(text.substr(from, end - from));
      if (fields.size() == kSentLedgerFieldCount && fields[1] == "delivered" &&
          fields[4].size() == 64) {
        digests.insert(fields[4]);
      }
    }
  }
  return digests;
}

bool RecordSent(const std::string& dataDirectory, const SentLedgerEntry& entry) {
  static const char kFn[] = "farcall::RecordSent";
  const std::string path = dataDirectory + kSentLedgerName;
  std::string text = FormatSentLedgerLine(entry);
  uint64_t size = 0;
  int rc = platform::RegularFileSize(path, size);
  if (rc == ENOENT) {
    size = 0;
    rc = 0;
  }
  // An empty file is not rotated. With a 100-byte line, a file of 1048476 bytes is rotated, as the
  // sum reaches the limit; one of 1048475 is not.
  if (rc == 0 && size > 0 && size + text.size() >= kSentLedgerLimit) {
    const std::string rotated = dataDirectory + kSentLedgerRotatedName;
    rc = std::rename(path.c_str(), rotated.c_str()) == 0 ? 0 : errno;
    size = 0;
  }
  if (rc == 0) {
    // The size is 0 for a missing, empty or just rotated file, the cases that need the header.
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
