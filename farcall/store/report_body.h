// What a post carries: "data=" and the report file's bytes exactly. The receiver that takes the
// posts apart uses the same prefix.
#ifndef FARCALL_STORE_REPORT_BODY_H
#define FARCALL_STORE_REPORT_BODY_H

#include <cstddef>

namespace farcall {

constexpr char kReportBodyPrefix[] = "data=";
constexpr size_t kReportBodyPrefixLength = sizeof kReportBodyPrefix - 1;

}  // namespace farcall

#endif
