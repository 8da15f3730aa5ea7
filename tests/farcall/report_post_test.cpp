/*
 * Checks how one post's outcome is classified and how a list of servers is then walked on those
 * outcomes. The first test hands uploader codes and HTTP statuses straight to ReadPostAttempt. The
 * second replaces the network with ScriptedChannel, which PostToServers asks for each server's
 * answer and for whether to stop; the scripted pairs of code and status are ones the first test
 * reads to the same results. For each row it then compares the servers posted to, the report's
 * result, the hold-back flag and the captured error line.
 */
#include "farcall/farcallagent/report_post.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "farcall/fileuploader/file_uploader.h"
#include "hostservices/applog.h"
#include "hostservices/http_session.h"

namespace {

using farcall::PostAttempt;
using farcall::PostResult;

TEST(ReportPost, AnUploadersAnswerReadsAsWhatTheServerHas) {
  const struct {
    uint32_t code;
    uint32_t status;
    // True once the body has gone out. With no status line (status 0) this column separates the
    // rows: true reads as kUnknown, since the server may have the report, and false as kFailed.
    bool bodyLeft;
    PostResult result;
  } cases[] = {
      {0, 200, true, PostResult::kDelivered},
      {kUploaderErrServerRefused, 422, true, PostResult::kRefusedForGood},
      {kUploaderErrAnsweredEarly, 200, true, PostResult::kAnsweredEarly},
      // A 2xx status line, then the connection broke: an early one (a delivery answers 0).
      {tl::kHttpErrReceive, 201, true, PostResult::kAnsweredEarly},
      {tl::kHttpErrDeadline, 0, true, PostResult::kUnknown},
      {tl::kHttpErrReceive, 0, true, PostResult::kUnknown},
      {tl::kHttpErrSend, 0, false, PostResult::kFailed},
      {tl::kHttpErrConnect, 0, false, PostResult::kFailed},
      {kUploaderErrServerBusy, 503, true, PostResult::kFailed},
      {kUploaderErrCancelled, 0, false, PostResult::kFailed},
  };
  // The code alone does not decide: kHttpErrReceive reads as kAnsweredEarly with status 201 but as
  // kUnknown with status 0.
  for (const auto& c : cases) {
    const PostAttempt a = farcall::ReadPostAttempt(c.code, c.status, c.bodyLeft);
    EXPECT_EQ(a.result, c.result) << std::hex << c.code << " " << std::dec << c.status;
    EXPECT_EQ(a.code, c.code);
    EXPECT_EQ(a.httpStatus, c.status);
  }
}

// Plays each server's answer; counts what was posted where.
class ScriptedChannel : public farcall::PostChannel {
 public:
  std::map<std::wstring, PostAttempt> answers;  // a server not here: no uploader can be made
  std::vector<std::wstring> posted;
  bool stopAfterFirst = false;

  // A false return leaves `attempt` untouched and records nothing, so `posted` lists just the
  // servers that gave an answer.
  bool PostTo(const std::wstring& url, PostAttempt& attempt) override {
    const auto it = answers.find(url);
    if (it == answers.end()) return false;
    posted.push_back(url);
    attempt = it->second;
    return true;
  }
  // Stays false until something is posted, so the first server is still tried and the stop takes
  // effect before the second.
  bool Stopping() const override { return stopAfterFirst && !posted.empty(); }
};

PostAttempt Attempt(PostResult result, uint32_t code = 0, uint32_t status = 0) {
  PostAttempt a;
  a.result = result;
  a.code = code;
  a.httpStatus = status;
  return a;
}

// The walk over the servers, one case a row: who is tried, what the report's fate is, whether
// it holds back the queue, and whether the report's failure line names a server.
TEST(ReportPost, TheWalkOverTheServersFollowsEachAnswer) {
  const std::wstring a = L"https://a.example", b = L"https://b.example";
  const PostAttempt delivered = Attempt(PostResult::kDelivered, 0, 200);
  const PostAttempt busy = Attempt(PostResult::kFailed, kUploaderErrServerBusy, 503);
  const PostAttempt refused = Attempt(PostResult::kRefusedForGood, kUploaderErrServerRefused, 422);
  const PostAttempt early = Attempt(PostResult::kAnsweredEarly, kUploaderErrAnsweredEarly, 200);
  // This and the next attempt are both kUnknown and differ only in their code; the rows that use
  // them expect opposite holdsBack values.
  const PostAttempt late = Attempt(PostResult::kUnknown, tl::kHttpErrDeadline);
  const PostAttempt dropped = Attempt(PostResult::kUnknown, tl::kHttpErrReceive);
  const struct {
    const char* name;
    std::vector<std::pair<std::wstring, PostAttempt>> answers;
    bool stop;
    std::vector<std::wstring> posted;
    // Not simply the last answer: a deadline followed by a busy server stays kUnknown, and a
    // refusal followed by a busy server is kFailed, because the report is refused for good only
    // when both servers refuse it.
    PostResult result;
    bool holdsBack;
    const char* lineNames;  // the server the failure line names; nullptr: no line
  } cases[] = {
      {"first delivers", {{a, delivered}, {b, busy}}, false, {a}, PostResult::kDelivered, false, nullptr},
      {"fallback delivers", {{a, busy}, {b, delivered}}, false, {a, b}, PostResult::kDelivered, false, nullptr},
      {"both fail", {{a, busy}, {b, busy}}, false, {a, b}, PostResult::kFailed, true, "b.example"},
      {"both refuse", {{a, refused}, {b, refused}}, false, {a, b}, PostResult::kRefusedForGood, false, "b.example"},
      {"one refuses", {{a, refused}, {b, busy}}, false, {a, b}, PostResult::kFailed, true, "b.example"},
      {"early answer: no copy elsewhere", {{a, early}, {b, delivered}}, false, {a}, PostResult::kAnsweredEarly, false, "a.example"},
      {"deadline, then a failure", {{a, late}, {b, busy}}, false, {a, b}, PostResult::kUnknown, false, "b.example"},
      {"dropped by both", {{a, dropped}, {b, dropped}}, false, {a, b}, PostResult::kUnknown, true, "b.example"},
      {"stop after the first", {{a, busy}, {b, delivered}}, true, {a}, PostResult::kFailed, true, nullptr},
      {"no uploader for the first", {{b, delivered}}, false, {}, PostResult::kFailed, true, nullptr},
  };
  for (const auto& c : cases) {
    tl::ScopedLogCapture log;
    ScriptedChannel channel;
    for (const auto& [url, answer] : c.answers) channel.answers[url] = answer;
    channel.stopAfterFirst = c.stop;
    // The walk is given both servers in every row. Where `a` has no script, PostTo returns false
    // and the walk ends there, although `b` would have delivered.
    const farcall::ReportPost post = farcall::PostToServers(channel, {a, b}, "r.cef");
    EXPECT_EQ(channel.posted, c.posted) << c.name;
    EXPECT_EQ(post.result, c.result) << c.name;
    EXPECT_EQ(post.holdsBackTheWalk, c.holdsBack) << c.name;
    std::vector<std::string> lines;
    for (const auto& r : log.sink().Records()) {
      // Other records may be logged during the walk; only the error lines under this operation
      // name count.
      if (r.importance == 'E' && r.operation == "CFileUploader::PostDataGetResponse") {
        lines.push_back(r.message);
      }
    }
    // Must be an ASSERT: lines[0] is read below and would not exist if the line were missing.
    ASSERT_EQ(lines.size(), c.lineNames != nullptr ? 1u : 0u) << c.name;
    if (c.lineNames != nullptr) {
      EXPECT_EQ(lines[0].rfind("Failed to post customer experence feedback data (r.cef) to https://", 0), 0u)
          << lines[0];
      EXPECT_NE(lines[0].find(c.lineNames), std::string::npos) << lines[0];
    }
  }
}

}  // namespace
