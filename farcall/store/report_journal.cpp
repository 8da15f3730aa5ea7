/*
 * Writes a publishing intent as lines in a fixed order and reads them back, leaving the source
 * lines to the taken record's own format. The closing "end" line tells a whole text from one cut
 * short.
 */
#include "farcall/store/report_journal.h"

#include <sstream>

#include "farcall/store/escaped_name.h"

namespace farcall {

std::string FormatReportIntent(const ReportIntent& intent) {
  std::string text = "report\t" + EscapedName(intent.report) + '\t' + intent.sha256 + '\n';
  for (const TakenEntry& source : intent.sources) text += FormatTakenEntry(source) + '\n';
  text += "history\t" + EscapedName(intent.history) + "\nend\n";
  return text;
}

bool ParseReportIntent(const std::string& text, ReportIntent& intent) {
  intent = ReportIntent();
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || line.rfind("report\t", 0) != 0) return false;
  // Position 7 is just past "report" and its tab, so this finds the tab between path and digest.
  const size_t tab = line.find('\t', 7);
  if (tab == std::string::npos || !UnescapedName(line.substr(7, tab - 7), intent.report)) {
    return false;
  }
  intent.sha256 = line.substr(tab + 1);
  bool ended = false;
  while (std::getline(in, line)) {
    TakenEntry entry;
    if (line == "end") {
      ended = true;
      break;
    }
    if (line.rfind("history\t", 0) == 0) {
      if (!UnescapedName(line.substr(8), intent.history)) return false;
    } else if (ParseTakenEntry(line, entry)) {
      intent.sources.push_back(entry);
    } else {
      return false;
    }
  }
  // The digest is checked by its length alone.
  return ended && intent.sha256.size() == 64;
}

}  // namespace farcall
