/*
 * Finds a message's importance and format by scanning a constant table; the returned pointer
 * refers to static data, which callers must not free.
 */
#include "hostservices/message_table.h"

namespace tl {
namespace {

constexpr MessageTableEntry kMessages[] = {
    {kMsgFeedbackStarted, 'I',
     "Customer Experience Feedback %s: machine id %s, customer id %s, server %s, crash reports %s, "
     "crash check every %u s, feedback every %u s, next sequence number %u"},
};

}  // namespace

const MessageTableEntry* FindMessage(uint32_t id) {
  for (const auto& m : kMessages) {
    if (m.id == id) return &m;
  }
  return nullptr;
}

}  // namespace tl
