// One JSON Lines record per input: the file's name, the report's size and SHA-256 (of its bytes,
// after the "data=" of a post body: what sha256sum of the report and the module's ledger give),
// whether the file was a post body, and the decoded report or why there is none.
#ifndef TOOLS_CEFDUMP_JSONL_RECORD_H
#define TOOLS_CEFDUMP_JSONL_RECORD_H

#include <cstddef>
#include <string>

namespace cefdump {

// {"file":...,"size":N,"sha256":"...","data_prefix":B,"report":...} `report` the report's bytes and
// `reportJson` its compact JSON.
std::string ReportRecord(const std::string& file, const std::string& report, bool dataPrefix,
                         const std::string& reportJson);
// {"file":...,"error":"..."}, with the size, digest and data_prefix before the error when the
// report's bytes were read (`report` not null).
std::string FailureRecord(const std::string& file, const std::string* report, bool dataPrefix,
                          const std::string& problem);

// Takes a post body's "data=" off `bytes`; true when it was there.
bool TakeReportBodyPrefix(std::string& bytes);
// The record of one input that ReadInput answered `rc` for, with its `bytes` or the `problem`:
// the report after any "data=" in the compact layout, strings cut at `maxString`. `rc` becomes
// the invalid-report code when the bytes read hold no report.
std::string InputRecord(const std::string& name, int& rc, std::string bytes, std::string problem,
                        size_t maxString);

}  // namespace cefdump

#endif
