// Log records as whole lines for a host that reads them back (tlhost reads the module's log from
// a pipe): every field of the record, the event included, so nothing has to be read from the
// message text. Fields are separated by tabs; a backslash, tab, line feed or carriage return
// inside a field is written as \\, \t, \n or \r.
#ifndef HOSTSERVICES_LOG_RECORD_CODEC_H
#define HOSTSERVICES_LOG_RECORD_CODEC_H

#include <string>

#include "hostservices/log_record.h"

namespace tl {

// One line, without its line feed.
std::string EncodeLogRecord(const LogRecord& record);
// False for a line EncodeLogRecord did not write; `record` is then unspecified.
bool DecodeLogRecord(const std::string& line, LogRecord& record);

}  // namespace tl

#endif
