// Posting one report: each post to one server answers a small value that says what the server
// has, and the walk over the servers (the feedback server, then the fallback) is a plain loop
// over those values.
//
// Thread rule: runs on the agent's thread; the channel says how a post reaches a server and
// whether Stop came.
#ifndef FARCALL_FARCALLAGENT_REPORT_POST_H
#define FARCALL_FARCALLAGENT_REPORT_POST_H

#include <cstdint>
#include <string>
#include <vector>

namespace farcall {

enum class PostResult {
  kDelivered,       // a 2xx that came once the server had acknowledged the whole body
  kRefusedForGood,  // the server says this report itself is unacceptable (400, 413, 415, 422)
  kFailed,          // the server has not got the report, or said to try later; `code` says why
  kAnsweredEarly,   // a 2xx that came before the server had the whole body: no word about it
  kUnknown,         // no answer although the whole body went out (the connection ended after
                    // its last byte, or the answer outlasted its deadline): the server may have it
};

struct PostAttempt {
  PostResult result = PostResult::kFailed;
  uint32_t code = 0;        // the uploader's code; 0 for a delivery
  uint32_t httpStatus = 0;  // the server's status, 0 without a status line
};

// What an uploader's answer to one post means: its code, the status line's code (0 without one)
// and whether the whole body went out.
PostAttempt ReadPostAttempt(uint32_t code, uint32_t httpStatus, bool bodyLeft);

// Whether a report kept after `attempt` holds back the reports behind it in the walk of the
// queue: a failure does; an early answer or an answer past its deadline does not (the server
// may have the report, and the next may fare better).
bool HoldsBackTheWalk(const PostAttempt& attempt);

// How a post reaches a server.
class PostChannel {
 public:
  virtual ~PostChannel() = default;
  // Posts the report to `url`; false when no uploader could be made for it (logged).
  virtual bool PostTo(const std::wstring& url, PostAttempt& attempt) = 0;
  // True once Stop came: no further server is tried.
  virtual bool Stopping() const = 0;
};

struct ReportPost {
  PostResult result = PostResult::kFailed;  // delivered, refused by every server, or kept as this
  uint32_t code = 0;          // the last post's code
  uint32_t httpStatus = 0;    // the last post's status
  std::wstring server;        // the server of the last post
  bool holdsBackTheWalk = true;  // kept, and the walk of the queue ends at it
};

// Posts the report to each of `servers` in turn until one takes it. A server that refuses it for
// good or fails passes it on to the next; one that answered early may have it, so it then waits
// for a later walk. Delivered by one: kDelivered. Refused by all: kRefusedForGood. Otherwise
// kept, with one 'E' line naming the last server (`shownPath` names the report), unless no
// uploader could be made or Stop came.
ReportPost PostToServers(PostChannel& channel, const std::vector<std::wstring>& servers,
                         const std::string& shownPath);

}  // namespace farcall

#endif
