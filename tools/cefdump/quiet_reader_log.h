// The tools take the reader's reasons from its results (CBencodeStream::ReadFailure); the 'E'
// lines it logs as well would repeat them on standard error. A tool installs this once at start.
#ifndef TOOLS_CEFDUMP_QUIET_READER_LOG_H
#define TOOLS_CEFDUMP_QUIET_READER_LOG_H

#include <memory>

#include "hostservices/applog.h"

namespace cefjson {

inline void QuietReaderLog() {
  class Drop : public tl::ILogSink {
   public:
    void Write(const tl::LogRecord&) override {}
  };
  tl::CAppLog::SetSink(std::make_shared<Drop>());
}

}  // namespace cefjson

#endif
