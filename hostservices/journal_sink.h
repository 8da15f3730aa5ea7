// Log records to the systemd journal (sd_journal_sendv): each with its priority ('E' err,
// 'W' warning, 'I' info), its source position (CODE_FILE, CODE_LINE, CODE_FUNC) and, for the
// module's events, a MESSAGE_ID of the event's kind and the report's name, size and HTTP status.
#ifndef HOSTSERVICES_JOURNAL_SINK_H
#define HOSTSERVICES_JOURNAL_SINK_H

#include <memory>
#include <string>
#include <vector>

#include "hostservices/log_record.h"

namespace tl {

// The journal's MESSAGE_ID of an event kind: 32 lower-case hexadecimal digits, never changed
// once given (journalctl MESSAGE_ID=... finds the event across versions); "" for kNone.
const char* JournalMessageId(LogEvent event);

// The fields the journal gets for `record`, each "NAME=value".
std::vector<std::string> JournalFields(const LogRecord& record);

// The sink that sends each record to the journal; a record the journal does not take is lost
// alone.
std::shared_ptr<ILogSink> MakeJournalSink();

// True when JOURNAL_STREAM names the file standard error is (systemd connected it to the
// journal), so records are better sent to the journal with their fields.
bool StderrIsJournalStream();

}  // namespace tl

#endif
