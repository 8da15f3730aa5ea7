// The intent of the report being published, written and synced before the report gets its name:
// "journal" in the data directory, lines as follows (names as EscapedName writes them):
//
//   report   path  sha256      the report to publish and the digest of its bytes
//   module ...  / dump ...     the sources it consumes (taken_record.h's lines)
//   history  text              the history file as it stands once the report is written
//   end
//
// A start that finds the file finishes the transaction when the report is there (or the ledger or
// the record says it was), and undoes it otherwise: nothing was consumed then.
#ifndef FARCALL_STORE_REPORT_JOURNAL_H
#define FARCALL_STORE_REPORT_JOURNAL_H

#include <string>
#include <vector>

#include "farcall/store/taken_record.h"

namespace farcall {

inline constexpr char kReportJournalName[] = "journal";

struct ReportIntent {
  std::string report;  // the report's path
  std::string sha256;
  std::vector<TakenEntry> sources;
  std::string history;  // the history file's content to be
};

std::string FormatReportIntent(const ReportIntent& intent);
// False when `text` is not a whole intent.
bool ParseReportIntent(const std::string& text, ReportIntent& intent);

}  // namespace farcall

#endif
