/*
 * Classifies the result of a single post and combines the results from several servers into one
 * verdict on the report. ReadPostAttempt maps an uploader's code and status to a PostResult.
 * PostToServers takes such values from the channel, one server after another, and folds them into
 * a ReportPost, asking HoldsBackTheWalk about each attempt that delivered nothing. No state
 * outlives a call.
 */
#include "farcall/farcallagent/report_post.h"

#include "farcall/fileuploader/file_uploader.h"
#include "hostservices/applog.h"
#include "hostservices/http_session.h"
#include "hostservices/url_origin.h"
#include "platform/text_conversion.h"

namespace farcall {

PostAttempt ReadPostAttempt(uint32_t code, uint32_t httpStatus, bool bodyLeft) {
  PostAttempt attempt;
  attempt.code = code;
  attempt.httpStatus = httpStatus;
  const bool twoHundred = httpStatus >= 200 && httpStatus <= 299;
  // The order of the tests decides. The refusal code is read before the 2xx test, and kUnknown
  // needs status 0: a 503 after the whole body went out is kFailed, because the server did answer.
  if (code == 0) {
    attempt.result = PostResult::kDelivered;
  } else if (code == kUploaderErrServerRefused) {
    attempt.result = PostResult::kRefusedForGood;
  } else if (twoHundred || code == kUploaderErrAnsweredEarly) {
    // A 2xx that is no delivery came before the server had the whole body.
    attempt.result = PostResult::kAnsweredEarly;
  } else if (httpStatus == 0 && (code == tl::kHttpErrDeadline || bodyLeft)) {
    attempt.result = PostResult::kUnknown;
  } else {
    attempt.result = PostResult::kFailed;
  }
  return attempt;
}

bool HoldsBackTheWalk(const PostAttempt& attempt) {
  switch (attempt.result) {
    case PostResult::kAnsweredEarly:
      return false;
    case PostResult::kUnknown:
      // After a missed deadline the next report may still be tried; an unknown result with another
      // code ends the walk.
      return attempt.code != tl::kHttpErrDeadline;
    default:
      return true;
  }
}

ReportPost PostToServers(PostChannel& channel, const std::vector<std::wstring>& servers,
                         const std::string& shownPath) {
  static const char kFn[] = "CFarcallAgent::PostDataFile";
  ReportPost post;
  size_t refusals = 0;
  bool walkGoesOn = false;
  bool answeredEarly = false;
  bool unknown = false;
  for (size_t i = 0; i < servers.size(); ++i) {
    // After Stop, a further post would only be aborted.
    if (i != 0 && channel.Stopping()) return post;
    PostAttempt attempt;
    // A return here or on Stop writes no log line and leaves the result at kFailed, holding back
    // the walk.
    if (!channel.PostTo(servers[i], attempt)) return post;
    post.code = attempt.code;
    post.httpStatus = attempt.httpStatus;
    post.server = servers[i];
    if (attempt.result == PostResult::kDelivered) {
      post.result = PostResult::kDelivered;
      post.holdsBackTheWalk = false;
      return post;
    }
    refusals += attempt.result == PostResult::kRefusedForGood;
    walkGoesOn = walkGoesOn || !HoldsBackTheWalk(attempt);
    unknown = unknown || attempt.result == PostResult::kUnknown;
    // The server may have the report: another would get a copy; it waits for a later walk.
    if (attempt.result == PostResult::kAnsweredEarly) {
      answeredEarly = true;
      break;
    }
  }
  // Exact text, inherited: log readers match it; keep the typo ("experence").
  TL_LOG_CODE(kFn, 'E', "CFileUploader::PostDataGetResponse", post.code, nullptr,
              "Failed to post customer experence feedback data (%s) to %s", shownPath.c_str(),
              tl::PrintableOrigin(platform::WideToUtf8(post.server)).c_str());
  // With two servers, a 415 and then a 503 give one refusal out of two, so the report is kept. The
  // empty check stops 0 == 0 from passing as refused by all.
  if (refusals == servers.size() && !servers.empty()) {
    post.result = PostResult::kRefusedForGood;
    post.holdsBackTheWalk = false;
    return post;
  }
  post.result = answeredEarly ? PostResult::kAnsweredEarly
                : unknown     ? PostResult::kUnknown
                              : PostResult::kFailed;
  // One attempt that does not hold back is enough: a missed deadline, then a 503, gives kUnknown
  // with the walk going on.
  post.holdsBackTheWalk = !walkGoesOn;
  return post;
}

}  // namespace farcall
