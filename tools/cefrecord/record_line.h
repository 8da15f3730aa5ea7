// One line of cefdump --records: the named record of an input, or why it has none.
#ifndef TOOLS_CEFRECORD_RECORD_LINE_H
#define TOOLS_CEFRECORD_RECORD_LINE_H

#include <string>

namespace cefrecord {

// The line for input `name`, which ReadInput answered `rc` for with its `bytes` or `problem`:
// the record of the report after any "data=", or {"file","error"} (with the size, digest and
// data_prefix when its bytes were read). `rc` becomes the invalid-report code when the bytes
// hold no report.
std::string RecordLine(const std::string& name, int& rc, std::string bytes, const std::string& problem);

}  // namespace cefrecord

#endif
