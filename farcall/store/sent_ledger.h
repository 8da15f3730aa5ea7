// The ledger of what left the machine: "sent.log" in the data directory, one tab-separated line
// per post outcome that ends a report's stay in the queue, under a header line naming the fields:
//
//   time  outcome  report  size  sha256  server  http_status
//
// time is the module's clock in UTC (2026-01-01T00:05:00Z); outcome "delivered", "refused" (moved
// to rejected/) or "discarded" (removed unsent by tlhost discard-queue); report the file's name;
// size and sha256 those of the report file's bytes (what follows "data=" in the body); server the
// origin that answered (no path or query); http_status its status. A name's tab, line break,
// backslash or other control byte is written as \xHH.
//
// Each line is appended whole (or not at all) and synced; a reader takes only whole lines, those
// that end in a line feed and hold every field. Before a line would take the file to
// kSentLedgerLimit or beyond, the file becomes "sent.log.1" (replacing the previous one) and a new
// one begins.
#ifndef FARCALL_STORE_SENT_LEDGER_H
#define FARCALL_STORE_SENT_LEDGER_H

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

namespace farcall {

inline constexpr char kSentLedgerName[] = "sent.log";
inline constexpr char kSentLedgerRotatedName[] = "sent.log.1";
inline constexpr uint64_t kSentLedgerLimit = 1048576;  // bytes: the file stays below 1 MiB
inline constexpr char kSentLedgerHeader[] =
    "time\toutcome\treport\tsize\tsha256\tserver\thttp_status\n";
inline constexpr size_t kSentLedgerFieldCount = 7;  // a whole line has exactly these

struct SentLedgerEntry {
  uint32_t time = 0;     // Unix seconds of the module's clock
  bool delivered = true;  // false: refused and moved aside
  std::string report;    // the file's name, bytes as they are
  uint64_t size = 0;
  std::string sha256;    // 64 lower-case hexadecimal digits
  std::string server;    // the answering server's URL; the ledger keeps its origin only
  uint32_t httpStatus = 0;
  bool discarded = false;  // true: the administrator emptied the queue; it was never sent
};

// SHA-256 of the bytes as 64 lower-case hexadecimal digits; empty when a digest step fails.
std::string Sha256Hex(const void* data, size_t size);

// The entry's line, ending in a line feed.
std::string FormatSentLedgerLine(const SentLedgerEntry& entry);

// Appends the entry's line to `dataDirectory` + kSentLedgerName, rotating first when needed.
// False, logged 'W', when the ledger cannot be written; the caller goes on regardless.
bool RecordSent(const std::string& dataDirectory, const SentLedgerEntry& entry);

// The digests of the reports the ledger (kSentLedgerName and kSentLedgerRotatedName in
// `dataDirectory`) holds as delivered, from its whole lines; empty when it cannot be read.
std::set<std::string> DeliveredDigests(const std::string& dataDirectory);

}  // namespace farcall

#endif
