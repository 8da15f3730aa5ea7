// The host's message table: texts of the messages that CAppLog::LogMessage writes by id.
#ifndef HOSTSERVICES_MESSAGE_TABLE_H
#define HOSTSERVICES_MESSAGE_TABLE_H

#include <cstdint>

namespace tl {

struct MessageTableEntry {
  uint32_t id;
  char importance;
  const char* format;  // printf-style; the caller passes matching arguments
};

// Null for an unknown id.
const MessageTableEntry* FindMessage(uint32_t id);

// The start-up event of the feedback agent. Arguments: state, machine id, customer id, server URL,
// crash reports "Yes"/"No" (texts), crash-check interval, feedback interval, sequence number
// (unsigned 32-bit numbers).
constexpr uint32_t kMsgFeedbackStarted = 6300;

}  // namespace tl

#endif
