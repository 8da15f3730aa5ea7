#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "farcall/farcallagent/farcall_agent.h"
#include "hostservices/clock.h"
#include "hostservices/execution_context.h"
#include "hostservices/sha256.h"
#include "hostservices/status_codes.h"
#include "platform/dir_reader.h"
#include "platform/text_conversion.h"
#include "tests/farcall/agent_fixture.h"
#include "tests/farcall/agent_test_peer.h"
#include "tests/support/bounded_wait.h"
#include "tests/support/https_test_server.h"
#include "tests/support/test_certs.h"

namespace {

using testsupport::HttpsTestServer;
using testsupport::ReadFile;
using testsupport::ScopedEnv;
using testsupport::SharedTestPki;
using testsupport::WriteFile;

using testsupport::Exists;

// An agent whose feedback and fallback servers are loopback HTTPS servers of the test.
class PostingTest : public testsupport::AgentTest {
 protected:
  // Makes the agent with the given server URLs (the primary and the fallback by default).
  CFarcallAgent& MakeAgent(const std::string& url = "", const std::string& fallback = "") {
    ScopedEnv feedback("TL_FEEDBACK_URL", url.empty() ? primary_.Url() : url);
    // The previous override goes first: it restores the variable as it found it.
    fallbackEnv_.reset();
    fallbackEnv_ = std::make_unique<ScopedEnv>("TL_FEEDBACK_FALLBACK_URL",
                                               fallback.empty() ? fallback_.Url() : fallback);
    uint32_t status = 1;
    agent_ = std::make_unique<CFarcallAgent>(status, nullptr);
    EXPECT_EQ(status, 0u);
    EXPECT_TRUE(CFarcallAgentTestPeer::PrepareForScan(*agent_, DataDir()));
    return *agent_;
  }
  std::string Outbound() const { return DataDir() + "outbound/"; }
  std::string Report(const std::string& name, const std::string& content) {
    WriteFile(Outbound() + name, content);
    return Outbound() + name;
  }
  // Milliseconds until the post-retry timer fires; nullopt-like UINT32_MAX when none is armed.
  uint32_t ArmedRetryMs() {
    tl::CInstanceSmartPtr<tl::CExecutionContext> context(CFarcallAgent::kContextInstance);
    uint32_t ms = 0;
    return context->GetTimerList().TimeToExpired(ms) == 0 ? ms : UINT32_MAX;
  }
  size_t CountMessagesStartingWith(const std::string& prefix) {
    size_t n = 0;
    for (const tl::LogRecord& r : log_.sink().Records()) n += r.message.rfind(prefix, 0) == 0;
    return n;
  }

  ScopedEnv ca_{"TL_CA_FILE", SharedTestPki().caFile};
  HttpsTestServer primary_{SharedTestPki().valid};
  HttpsTestServer fallback_{SharedTestPki().valid};
  std::unique_ptr<ScopedEnv> fallbackEnv_;
  std::unique_ptr<CFarcallAgent> agent_;
};

TEST_F(PostingTest, TheBodyIsDataFollowedByTheFileBytesExactly) {
  CFarcallAgent& agent = MakeAgent();
  const std::string contents[] = {"", std::string("d1:a\r\n\0\x1a\xff" "e", 9), "x"};
  std::vector<std::string> expected;
  for (const std::string& content : contents) {
    EXPECT_TRUE(agent.PostDataFile(platform::Utf8ToWide(Report("r.cef", content))));
    expected.push_back("data=" + content);
  }
  EXPECT_EQ(primary_.Bodies(), expected);
  EXPECT_EQ(fallback_.Requests(), 0u);
}

TEST_F(PostingTest, SixteenMiBIsPostedAndOneByteMoreIsRefusedWithoutAConnection) {
  CFarcallAgent& agent = MakeAgent();
  std::string content(CFarcallAgent::kMaxReportSize, '\0');
  for (size_t i = 0; i < content.size(); i += 4093) content[i] = static_cast<char>(i);
  EXPECT_TRUE(agent.PostDataFile(platform::Utf8ToWide(Report("big.cef", content))));
  ASSERT_EQ(primary_.Requests(), 1u);
  EXPECT_TRUE(primary_.Bodies()[0] == "data=" + content);

  content.push_back('!');
  EXPECT_FALSE(agent.PostDataFile(platform::Utf8ToWide(Report("big.cef", content))));
  EXPECT_TRUE(log_.sink().Contains('E', "File size exceeds maximum size limit (16777216)"));
  EXPECT_EQ(primary_.Requests(), 1u);
  EXPECT_EQ(fallback_.Requests(), 0u);
}

TEST_F(PostingTest, TheFallbackTakesOverWhenTheFirstServerFails) {
  primary_.Answer(503);
  CFarcallAgent& agent = MakeAgent();
  EXPECT_TRUE(agent.PostDataFile(platform::Utf8ToWide(Report("r.cef", "report"))));
  EXPECT_EQ(primary_.Requests(), 1u);
  EXPECT_EQ(fallback_.Bodies(), std::vector<std::string>{"data=report"});
  EXPECT_EQ(CountMessagesStartingWith("Failed to post"), 0u);
}

// The servers are those in force when the agent was made: a later change of the environment
// reaches the next agent, not this one's posts.
TEST_F(PostingTest, TheServersAreThoseInForceWhenTheAgentWasMade) {
  primary_.Answer(503);
  CFarcallAgent& agent = MakeAgent();
  ScopedEnv later("TL_FEEDBACK_FALLBACK_URL", std::string("none"));
  EXPECT_TRUE(agent.PostDataFile(platform::Utf8ToWide(Report("r.cef", "report"))));
  EXPECT_EQ(fallback_.Bodies(), std::vector<std::string>{"data=report"});
}

TEST_F(PostingTest, BothServersFailingLogsOneLineNamingTheFallback) {
  primary_.Answer(503);
  fallback_.Answer(500);
  CFarcallAgent& agent = MakeAgent();
  const std::string path = Report("r.cef", "report");
  EXPECT_FALSE(agent.PostDataFile(platform::Utf8ToWide(path)));
  EXPECT_EQ(CountMessagesStartingWith("Failed to post"), 1u);
  EXPECT_TRUE(log_.sink().Contains('E', "Failed to post customer experence feedback data (" + path +
                                            ") to " + fallback_.Url()));
}

TEST_F(PostingTest, MissingFileIsRefusedWithoutAPost) {
  CFarcallAgent& agent = MakeAgent();
  const std::string path = Outbound() + "missing.cef";
  EXPECT_FALSE(agent.PostDataFile(platform::Utf8ToWide(path)));
  EXPECT_TRUE(log_.sink().Contains('E', "Unable to open file (" + path + ")"));
  EXPECT_EQ(primary_.Requests() + fallback_.Requests(), 0u);
}

TEST_F(PostingTest, ScanPostsAndDeletesEveryReportAndRecordsTheTime) {
  CFarcallAgent& agent = MakeAgent();
  for (const char* name : {"feedback_data1.cef", "feedback_data2.cef", "crash_report3.cef"}) {
    Report(name, name);
  }
  EXPECT_TRUE(agent.ScanAndPostFile(1800));
  EXPECT_EQ(primary_.Requests(), 3u);
  EXPECT_EQ(log_.sink().Count('I', " File posted to Farcall server"), 3u);
  for (const char* name : {"feedback_data1.cef", "feedback_data2.cef", "crash_report3.cef"}) {
    EXPECT_FALSE(Exists(Outbound() + name)) << name;
  }
  EXPECT_EQ(agent.HistoryMap().at("last_post"), std::to_string(tl::GetCurrentTimeSeconds()));
  EXPECT_EQ(ArmedRetryMs(), UINT32_MAX);
}

TEST_F(PostingTest, EmptyOutboundDirectoryPostsNothingAndLogsNothing) {
  CFarcallAgent& agent = MakeAgent();
  EXPECT_TRUE(agent.ScanAndPostFile(1800));
  EXPECT_TRUE(log_.sink().Records().empty());
  EXPECT_EQ(ArmedRetryMs(), UINT32_MAX);
}

// Every kind of passing failure keeps the report and arms the retry for 30 minutes.
TEST_F(PostingTest, AFailedPostKeepsTheReportAndArmsTheRetry) {
  const testsupport::TestPki& pki = SharedTestPki();
  struct Case {
    const char* name;
    std::function<std::string(std::vector<std::shared_ptr<void>>&)> server;
  };
  const auto answering = [](int status) {
    return [status](std::vector<std::shared_ptr<void>>& keep) {
      auto s = std::make_shared<HttpsTestServer>(SharedTestPki().valid);
      s->Answer(status);
      keep.push_back(s);
      return s->Url();
    };
  };
  const Case cases[] = {
      {"503", answering(503)},
      {"429", answering(429)},
      // Answers about the server or the request, not about the report: never moved aside.
      {"401", answering(401)},
      {"403", answering(403)},
      {"404", answering(404)},
      {"421", answering(421)},
      {"expired certificate", [&pki](auto& keep) {
         auto s = std::make_shared<HttpsTestServer>(pki.expired);
         keep.push_back(s);
         return s->Url();
       }},
      {"wrong host", [&pki](auto& keep) {
         auto s = std::make_shared<HttpsTestServer>(pki.wrongHost);
         keep.push_back(s);
         return s->Url();
       }},
      {"reset in the body", [&pki](auto& keep) {
         auto s = std::make_shared<testsupport::ResetTlsServer>(pki.valid, 64 * 1024);
         keep.push_back(s);
         return s->Url();
       }},
  };
  for (const Case& c : cases) {
    std::vector<std::shared_ptr<void>> keep;
    const std::string url = c.server(keep);
    CFarcallAgent& agent = MakeAgent(url, url);
    const std::string content(1024 * 1024, 'k');
    const std::string path = Report("feedback_data7.cef", content);
    EXPECT_TRUE(agent.ScanAndPostFile(1800)) << c.name;
    EXPECT_EQ(ReadFile(path), content) << c.name;
    EXPECT_EQ(ArmedRetryMs(), 1800u * 1000u) << c.name;
    EXPECT_FALSE(log_.sink().Contains('I', " File posted to Farcall server")) << c.name;
    agent_.reset();
  }
}

TEST_F(PostingTest, WithoutARetryIntervalAFailedScanGivesUp) {
  primary_.Answer(503);
  fallback_.Answer(503);
  CFarcallAgent& agent = MakeAgent();
  Report("feedback_data1.cef", "r");
  EXPECT_TRUE(agent.ScanAndPostFile(0));
  EXPECT_TRUE(log_.sink().Contains('W', "post failed, give up this time."));
  EXPECT_EQ(ArmedRetryMs(), UINT32_MAX);
  EXPECT_TRUE(Exists(Outbound() + "feedback_data1.cef"));
}

TEST_F(PostingTest, TheWalkEndsAtTheFirstFailureAndWhatWasPostedStaysDeleted) {
  for (HttpsTestServer* s : {&primary_, &fallback_}) s->AnswerWhenBodyContains("unpostable", 503);
  CFarcallAgent& agent = MakeAgent();
  const std::vector<std::string> names = {"a.cef", "b.cef", "c.cef", "d.cef"};
  for (const std::string& name : names) Report(name, name == "b.cef" ? "unpostable" : name);
  EXPECT_TRUE(agent.ScanAndPostFile(1800));
  std::set<std::string> stored;
  for (const std::string& body : primary_.Bodies()) stored.insert(body.substr(5));
  EXPECT_TRUE(Exists(Outbound() + "b.cef"));
  for (const std::string& name : names) {
    if (name == "b.cef") continue;
    // Posted before the failure: gone; behind it: untried and waiting.
    EXPECT_EQ(Exists(Outbound() + name), stored.count(name) == 0) << name;
  }
  EXPECT_EQ(fallback_.Requests(), 1u);
  EXPECT_EQ(ArmedRetryMs(), 1800u * 1000u);
}

TEST_F(PostingTest, AReportRefusedByBothServersMovesToRejectedAndTheWalkGoesOn) {
  for (HttpsTestServer* s : {&primary_, &fallback_}) s->AnswerWhenBodyContains("refused", 422);
  CFarcallAgent& agent = MakeAgent();
  Report("feedback_data1.cef", "refused");
  Report("feedback_data2.cef", "fine");
  EXPECT_TRUE(agent.ScanAndPostFile(1800));
  const std::string rejected = DataDir() + "rejected/feedback_data1.cef";
  EXPECT_EQ(ReadFile(rejected), "refused");
  EXPECT_FALSE(Exists(Outbound() + "feedback_data1.cef"));
  EXPECT_FALSE(Exists(Outbound() + "feedback_data2.cef"));
  EXPECT_TRUE(log_.sink().Contains('W', "Server refused " + Outbound() + "feedback_data1.cef" +
                                            " with HTTP status 422; moved to " + rejected));
  EXPECT_EQ(ArmedRetryMs(), UINT32_MAX);
}

TEST_F(PostingTest, ARefusalByOnlyOneServerKeepsTheReport) {
  primary_.Answer(400);
  fallback_.Answer(503);
  CFarcallAgent& agent = MakeAgent();
  Report("feedback_data1.cef", "r");
  EXPECT_TRUE(agent.ScanAndPostFile(1800));
  EXPECT_TRUE(Exists(Outbound() + "feedback_data1.cef"));
  EXPECT_EQ(ArmedRetryMs(), 1800u * 1000u);
}

// "none" turns the fallback off: a failure or a refusal of the one server decides alone, and the
// failure line names that server.
TEST_F(PostingTest, WithTheFallbackSetToNoneOnlyTheServerIsTried) {
  struct Case {
    int status;
    bool kept;
  } const cases[] = {{503, true}, {400, false}};
  for (const Case& c : cases) {
    log_.sink().Clear();
    primary_.Answer(c.status);
    const size_t before = primary_.Requests();
    CFarcallAgent& agent = MakeAgent("", "none");
    const std::string path = Report("feedback_data1.cef", "r");
    EXPECT_TRUE(agent.ScanAndPostFile(1800)) << c.status;
    EXPECT_EQ(primary_.Requests(), before + 1) << c.status;
    EXPECT_EQ(fallback_.Requests(), 0u) << c.status;
    EXPECT_EQ(Exists(path), c.kept) << c.status;
    EXPECT_EQ(Exists(DataDir() + "rejected/feedback_data1.cef"), !c.kept) << c.status;
    EXPECT_TRUE(log_.sink().Contains('E', "Failed to post customer experence feedback data (" +
                                              path + ") to " + primary_.Url()))
        << c.status;
    agent_.reset();
  }
}

// A server that has the body but does not answer within the deadline fails that report only: the
// walk goes on with the others, and the retry takes the ones kept.
TEST_F(PostingTest, AReportWhoseAnswerOutlastsTheDeadlineDoesNotHoldBackTheOthers) {
  primary_.HoldRequests();
  CFarcallAgent& agent = [&]() -> CFarcallAgent& {
    ScopedEnv deadline("TL_HTTP_DEADLINE_MS", "300");  // the agent's own from its making on
    return MakeAgent("", "none");
  }();
  const std::vector<std::string> names = {"a.cef", "b.cef", "c.cef"};
  for (const std::string& name : names) Report(name, name);
  EXPECT_TRUE(agent.ScanAndPostFile(1800));
  EXPECT_EQ(primary_.Requests(), names.size());
  for (const std::string& name : names) EXPECT_TRUE(Exists(Outbound() + name)) << name;
  EXPECT_EQ(ArmedRetryMs(), 1800u * 1000u);

  primary_.Release();
  EXPECT_TRUE(agent.ScanAndPostFile(1800));
  for (const std::string& name : names) EXPECT_FALSE(Exists(Outbound() + name)) << name;
}

// The posts of one walk share the server's connection; a server that closes it after every
// answer, saying so or silently, makes each post open a new one. Either way every report arrives
// once and is deleted.
TEST_F(PostingTest, AConnectionClosedBetweenPostsIsOpenedAgainWithoutLosingOrDoublingAReport) {
  testsupport::ScriptedTlsServer closing(
      SharedTestPki().valid,
      {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", 0, {}, "", false});
  // A silent close races the next post, which then breaks on the dead connection and goes
  // again on a new one. The reports are far more than the sockets' buffers hold, so a post that
  // meets the dead connection is still sending when the reset comes: the server cannot have it.
  testsupport::ScriptedTlsServer silent(
      SharedTestPki().valid, {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", 0, {}, "", false});
  const std::vector<std::string> names = {"a.cef", "b.cef", "c.cef", "d.cef"};
  for (const std::string& url : {primary_.Url(), closing.Url(), silent.Url()}) {
    CFarcallAgent& agent = MakeAgent(url, "none");
    for (const std::string& name : names) Report(name, name + std::string(8 * 1024 * 1024, 'r'));
    EXPECT_TRUE(agent.ScanAndPostFile(1800)) << url;
    for (const std::string& name : names) EXPECT_FALSE(Exists(Outbound() + name)) << url << name;
    EXPECT_EQ(ArmedRetryMs(), UINT32_MAX) << url;
    agent_.reset();
  }
  std::multiset<std::string> received;
  for (const std::string& body : primary_.Bodies()) received.insert(body.substr(5, 5));
  EXPECT_EQ(received, (std::multiset<std::string>{"a.cef", "b.cef", "c.cef", "d.cef"}));
  EXPECT_EQ(closing.RequestHeads().size(), names.size());
  EXPECT_EQ(silent.RequestHeads().size(), names.size());
  EXPECT_EQ(fallback_.Requests(), 0u);
}

// A kept connection that the server resets under the next post: the post goes again, once, on
// a new connection in the same walk when the server never had the whole report; one the server
// read whole is kept and goes in a later walk, never twice in one.
TEST_F(PostingTest, AReportCutOffOnAKeptConnectionGoesOnANewOneOnlyIfTheServerLacksIt) {
  using testsupport::RequestFate;
  const struct {
    RequestFate second;
    size_t walks;  // to deliver both reports
  } cases[] = {{RequestFate::kResetAtHead, 1}, {RequestFate::kResetAfterBody, 2}};
  for (const auto& c : cases) {
    testsupport::KeepingTlsServer server(SharedTestPki().valid,
                                         {{RequestFate::kAnswer, c.second}, {RequestFate::kAnswer}});
    CFarcallAgent& agent = MakeAgent(server.Url(), "none");
    // Far more than the sockets' buffers hold: the post is still sending when the reset comes.
    const std::vector<std::string> names = {"a.cef", "b.cef"};
    for (const std::string& name : names) Report(name, name + std::string(8 * 1024 * 1024, 'r'));
    EXPECT_TRUE(agent.ScanAndPostFile(1800));
    // Kept for the retry, or all delivered in the one walk.
    EXPECT_EQ(ArmedRetryMs(), c.walks == 2 ? 1800u * 1000u : UINT32_MAX);
    if (c.walks == 2) {
      EXPECT_EQ(server.Bodies().size(), 2u);
      EXPECT_TRUE(agent.ScanAndPostFile(1800));
    }
    for (const std::string& name : names) EXPECT_FALSE(Exists(Outbound() + name)) << c.walks;
    // Each report arrived once in each walk that posted it.
    std::multiset<std::string> received;
    for (const std::string& body : server.Bodies()) received.insert(body.substr(5, 5));
    EXPECT_EQ(received.size(), names.size() + c.walks - 1) << c.walks;
    EXPECT_EQ(std::set<std::string>(received.begin(), received.end()),
              (std::set<std::string>{"a.cef", "b.cef"})) << c.walks;
    agent_.reset();
  }
}

TEST_F(PostingTest, ReportsThatCanNeverBePostedDoNotBlockTheOthers) {
  CFarcallAgent& agent = MakeAgent();
  Report("huge.cef", std::string(CFarcallAgent::kMaxReportSize + 1, 'h'));
  ASSERT_TRUE(platform::MakeDirectories(Outbound() + "subdirectory"));
  const std::vector<std::string> good = {"a.cef", "m.cef", "z.cef"};
  for (const std::string& name : good) Report(name, name);
  EXPECT_TRUE(agent.ScanAndPostFile(1800));
  for (const std::string& name : good) EXPECT_FALSE(Exists(Outbound() + name)) << name;
  EXPECT_EQ(primary_.Requests(), good.size());
  EXPECT_TRUE(Exists(Outbound() + "huge.cef"));
  EXPECT_TRUE(log_.sink().Contains('W', "Passing over " + Outbound() + "subdirectory" +
                                            ", which is not a regular file"));
  EXPECT_TRUE(log_.sink().Contains('W', "Passing over " + Outbound() + "huge.cef" +
                                            ", which cannot be posted"));
  EXPECT_EQ(ArmedRetryMs(), UINT32_MAX);
}

// Entries that are no report are passed over with one line each, never opened as a report: a
// FIFO must not hang the walk, a link must not post what it points to.
TEST_F(PostingTest, SpecialEntriesArePassedOverWithOneLineAndTheReportsAreStillPosted) {
  CFarcallAgent& agent = MakeAgent();
  const std::string secret = root_.path() + "/secret";
  WriteFile(secret, "not a report");
  ASSERT_EQ(mkfifo((Outbound() + "fifo.cef").c_str(), 0600), 0);
  ASSERT_EQ(symlink(secret.c_str(), (Outbound() + "link.cef").c_str()), 0);
  ASSERT_EQ(symlink("/dev/zero", (Outbound() + "zero.cef").c_str()), 0);
  std::vector<std::string> special = {"fifo.cef", "link.cef", "zero.cef"};
  // A device node itself, where this user may make one.
  if (mknod((Outbound() + "null.cef").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0) {
    special.push_back("null.cef");
  }
  Report("a.cef", "a");
  Report("z.cef", "z");
  EXPECT_TRUE(agent.ScanAndPostFile(1800));
  EXPECT_EQ(primary_.Bodies().size(), 2u);
  for (const std::string& body : primary_.Bodies()) {
    EXPECT_TRUE(body == "data=a" || body == "data=z") << body;
  }
  for (const std::string& name : special) {
    EXPECT_EQ(CountMessagesStartingWith("Passing over " + Outbound() + name), 1u) << name;
    struct stat st {};
    EXPECT_EQ(lstat((Outbound() + name).c_str(), &st), 0) << name;
  }
  EXPECT_EQ(log_.sink().Records().size(), special.size() + 4);  // and two for each report posted
  EXPECT_EQ(ReadFile(secret), "not a report");
  EXPECT_EQ(ArmedRetryMs(), UINT32_MAX);
}

// On Linux a name is any bytes: a name that is not UTF-8 is posted and deleted like any other.
TEST_F(PostingTest, ALatin1NameIsPostedAndDeleted) {
  CFarcallAgent& agent = MakeAgent();
  const std::string name = "caf\xe9_report.cef";
  Report(name, "latin");
  EXPECT_TRUE(agent.ScanAndPostFile(1800));
  EXPECT_EQ(primary_.Bodies(), std::vector<std::string>{"data=latin"});
  EXPECT_FALSE(Exists(Outbound() + name));
  for (const tl::LogRecord& r : log_.sink().Records()) {
    EXPECT_EQ(r.importance, 'I') << r.message;
  }
}

// A report that another process holds locked is being written: the walk ends there and the retry
// takes it later, like a server failure.
TEST_F(PostingTest, AReportLockedByAnotherOpenerEndsTheWalkAndArmsTheRetry) {
  CFarcallAgent& agent = MakeAgent();
  const std::string path = Report("feedback_data1.cef", "locked");
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  EXPECT_TRUE(agent.ScanAndPostFile(1800));
  // In words, beside the code.
  EXPECT_EQ(CountMessagesStartingWith("File (" + path + ") is in use or cannot be opened now "
                                      "(another process holds it locked)"),
            1u);
  EXPECT_EQ(primary_.Requests(), 0u);
  EXPECT_TRUE(Exists(path));
  EXPECT_EQ(ArmedRetryMs(), 1800u * 1000u);
  close(fd);
  EXPECT_TRUE(agent.ScanAndPostFile(1800));
  EXPECT_EQ(primary_.Bodies(), std::vector<std::string>{"data=locked"});
  EXPECT_FALSE(Exists(path));
}

// A writer's staging file (hidden, named for its process) is a report on its way in, or the
// leftover of a writer that died: never posted as a report.
TEST_F(PostingTest, StagingFilesAreNeverPosted) {
  CFarcallAgent& agent = MakeAgent();
  const std::string staging = Outbound() + ".feedback_data1.cef.staging.4242.AbC123";
  WriteFile(staging, "half");
  Report("feedback_data2.cef", "whole");
  EXPECT_TRUE(agent.ScanAndPostFile(1800));
  EXPECT_EQ(primary_.Bodies(), std::vector<std::string>{"data=whole"});
  EXPECT_TRUE(Exists(staging));
}

TEST_F(PostingTest, APostedReportThatCannotBeDeletedIsStillCountedAsPosted) {
  const std::string path = DataDir() + "outbound/feedback_data1.cef";
  // While the post is under way the name turns into a directory that remove() cannot delete.
  primary_.OnEachRequest([path](const std::string&) {
    std::remove(path.c_str());
    platform::MakeDirectories(path + "/inside");
  });
  CFarcallAgent& agent = MakeAgent();
  Report("feedback_data1.cef", "r");
  EXPECT_TRUE(agent.ScanAndPostFile(1800));
  const auto records = log_.sink().Records();
  size_t removeLine = records.size(), postedLine = records.size();
  for (size_t i = 0; i < records.size(); ++i) {
    if (records[i].importance == 'W' && records[i].message == "Can't remove " + path) removeLine = i;
    if (records[i].importance == 'I' && records[i].message == " File posted to Farcall server") {
      postedLine = i;
    }
  }
  ASSERT_LT(removeLine, records.size());
  EXPECT_EQ(postedLine, removeLine + 1);
  EXPECT_EQ(agent.HistoryMap().count("last_post"), 1u);
  // The next scan only tries the deletion again, and says so as the scan.
  EXPECT_TRUE(agent.ScanAndPostFile(1800));
  bool retried = false;
  for (const tl::LogRecord& r : log_.sink().Records()) {
    if (r.message == "Can't remove " + path + ", whose content was taken already") {
      retried = true;
      EXPECT_EQ(r.importance, 'W');
      EXPECT_EQ(r.function, "CFarcallAgent::ScanAndPostFile");
    }
  }
  EXPECT_TRUE(retried);
}

TEST_F(PostingTest, TheStopFlagBeforeTheFirstEntryPostsNothing) {
  CFarcallAgent& agent = MakeAgent();
  Report("feedback_data1.cef", "r");
  CFarcallAgentTestPeer::RequestStop(agent);
  EXPECT_TRUE(agent.ScanAndPostFile(1800));
  EXPECT_EQ(primary_.Requests(), 0u);
  EXPECT_TRUE(Exists(Outbound() + "feedback_data1.cef"));
  EXPECT_TRUE(log_.sink().Records().empty());
}

TEST_F(PostingTest, AnUnreadableOutboundDirectoryIsTheOneFalseEvenWithTheStopFlag) {
  CFarcallAgent& agent = MakeAgent();
  ASSERT_EQ(rmdir(Outbound().c_str()), 0);
  CFarcallAgentTestPeer::RequestStop(agent);
  EXPECT_FALSE(agent.ScanAndPostFile(1800));
  const auto records = log_.sink().Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].importance, 'E');
  EXPECT_EQ(records[0].operation, "ScanAndPostFile");
  EXPECT_EQ(records[0].code, 0u);
  EXPECT_EQ(records[0].message,
            "Can't read Customer Experience Feedback outbound directory " + Outbound());
  EXPECT_EQ(ArmedRetryMs(), UINT32_MAX);
}

TEST_F(PostingTest, StopDuringAPostToAServerThatNeverAnswersEndsItAndKeepsTheReport) {
  // Timeouts far beyond the test's own limit: only Stop can end this post in time.
  ScopedEnv stall("TL_HTTP_STALL_TIMEOUT_MS", "600000");
  primary_.HoldRequests();
  fallback_.HoldRequests();
  CFarcallAgent& agent = MakeAgent();
  Report("feedback_data1.cef", "r");
  Report("feedback_data2.cef", "s");
  auto scan = std::async(std::launch::async, [&] { return agent.ScanAndPostFile(1800); });
  primary_.WaitForRequests(1);
  CFarcallAgentTestPeer::MarkRunning(agent);
  EXPECT_TRUE(agent.Stop());
  EXPECT_TRUE(testsupport::GetWithin(scan, "the scan that the stop ends"));
  EXPECT_TRUE(Exists(Outbound() + "feedback_data1.cef"));
  EXPECT_TRUE(Exists(Outbound() + "feedback_data2.cef"));
  EXPECT_EQ(primary_.Requests(), 1u);
  EXPECT_EQ(fallback_.Requests(), 0u);
}

// The server's 2xx status line arrived, then the connection broke: the server has the report,
// so it is deleted and neither the fallback nor a later scan sends it again.
TEST_F(PostingTest, AReportWhoseAnswerBreaksAfterA2xxStatusIsNotPostedAgain) {
  testsupport::ScriptedTlsServer cut(SharedTestPki().valid,
                                     {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nst", 0, {}, "", false});
  CFarcallAgent& agent = MakeAgent(cut.Url());
  Report("feedback_data1.cef", "r");
  EXPECT_TRUE(agent.ScanAndPostFile(1800));
  EXPECT_FALSE(Exists(Outbound() + "feedback_data1.cef"));
  EXPECT_EQ(cut.RequestHeads().size(), 1u);
  EXPECT_EQ(fallback_.Requests(), 0u);
  EXPECT_EQ(log_.sink().Count('I', " File posted to Farcall server"), 1u);
  EXPECT_EQ(ArmedRetryMs(), UINT32_MAX);
}

// A trust store that cannot be read: one line for each server, naming it and the file, and the
// agent's own line; no bare numbers.
TEST_F(PostingTest, AFailedPostSaysWhyOnceForEachServer) {
  ScopedEnv badStore("TL_CA_FILE", "/nonexistent/ca.pem");
  CFarcallAgent& agent = MakeAgent();
  const std::string path = Report("r.cef", "report");
  EXPECT_FALSE(agent.PostDataFile(platform::Utf8ToWide(path)));
  // For each server the send's return code ('W'), then the failed post's line; then the report's.
  const auto records = log_.sink().Records();
  ASSERT_EQ(records.size(), 5u);
  for (size_t i = 0; i < 2; ++i) {
    const std::string origin = i == 0 ? primary_.Url() : fallback_.Url();
    EXPECT_EQ(records[2 * i].importance, 'W');
    EXPECT_EQ(records[2 * i].operation, "HttpSession::SendRequest");
    const auto& failed = records[2 * i + 1];
    EXPECT_EQ(failed.message.rfind("Post to " + origin + " failed: ", 0), 0u) << failed.message;
    EXPECT_NE(failed.message.find("/nonexistent/ca.pem"), std::string::npos) << failed.message;
  }
  EXPECT_EQ(records[4].message, "Failed to post customer experence feedback data (" + path +
                                    ") to " + fallback_.Url());
}

// The ledger's lines split into fields, the header line first.
std::vector<std::vector<std::string>> LedgerRows(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    std::vector<std::string> fields;
    const std::string line = text.substr(start, end - start);
    for (size_t f = 0, tab; f <= line.size(); f = tab + 1) {
      tab = line.find('\t', f);
      if (tab == std::string::npos) tab = line.size();
      fields.push_back(line.substr(f, tab - f));
    }
    rows.push_back(fields);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return rows;
}

// One line for each report whose stay ended: delivered by the first server, refused by both (the
// fallback's answer decides); none for a report kept for a retry.
TEST_F(PostingTest, TheLedgerRecordsDeliveredAndRefusedReportsWithTheirDigest) {
  for (HttpsTestServer* s : {&primary_, &fallback_}) s->AnswerWhenBodyContains("refused", 422);
  CFarcallAgent& agent = MakeAgent();
  Report("feedback_data1.cef", "refused");
  Report("feedback_data2.cef", "fine");
  // Large enough to be hashed while it is posted.
  const size_t large = 2 * 1024 * 1024;
  Report("feedback_data4.cef", "refused" + std::string(large, 'r'));
  Report("feedback_data5.cef", "fine" + std::string(large, 'f'));
  EXPECT_TRUE(agent.ScanAndPostFile(1800));
  const auto rows = LedgerRows(ReadFile(DataDir() + "sent.log"));
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"time", "outcome", "report", "size", "sha256",
                                               "server", "http_status"}));
  const std::string now = tl::FormatUtcSeconds(tl::GetCurrentTimeSeconds());
  std::map<std::string, std::vector<std::string>> byName;
  for (size_t i = 1; i < rows.size(); ++i) byName[rows[i][2]] = rows[i];
  EXPECT_EQ(byName["feedback_data1.cef"],
            (std::vector<std::string>{now, "refused", "feedback_data1.cef", "7",
                                      tl::Sha256Hex("refused", 7), fallback_.Url(), "422"}));
  EXPECT_EQ(byName["feedback_data2.cef"],
            (std::vector<std::string>{now, "delivered", "feedback_data2.cef", "4",
                                      tl::Sha256Hex("fine", 4), primary_.Url(), "200"}));
  EXPECT_EQ(byName["feedback_data4.cef"],
            (std::vector<std::string>{
                now, "refused", "feedback_data4.cef", std::to_string(7 + large),
                "b2abf8cc51b96fb58713f08f4da0f45a3f13083f19bff8a1e2cef4735730eabe", fallback_.Url(),
                "422"}));
  EXPECT_EQ(byName["feedback_data5.cef"],
            (std::vector<std::string>{
                now, "delivered", "feedback_data5.cef", std::to_string(4 + large),
                "b8627febe11bd6f1e782e3913846729800d0a7019b32dcfcd299573df4ec4fd1", primary_.Url(),
                "200"}));

  primary_.Answer(503);
  fallback_.Answer(503);
  Report("feedback_data3.cef", "kept");
  EXPECT_TRUE(agent.ScanAndPostFile(1800));
  EXPECT_EQ(LedgerRows(ReadFile(DataDir() + "sent.log")).size(), 5u);
}

TEST_F(PostingTest, ALedgerThatCannotBeWrittenLeavesPostingWorking) {
  CFarcallAgent& agent = MakeAgent();
  ASSERT_TRUE(platform::MakeDirectories(DataDir() + "sent.log"));
  Report("a.cef", "a");
  Report("b.cef", "b");
  EXPECT_TRUE(agent.ScanAndPostFile(1800));
  EXPECT_EQ(primary_.Requests(), 2u);
  EXPECT_FALSE(Exists(Outbound() + "a.cef"));
  EXPECT_FALSE(Exists(Outbound() + "b.cef"));
  EXPECT_EQ(CountMessagesStartingWith("The ledger " + DataDir() + "sent.log cannot be written"), 2u);
}

// Stop while the second report is posted: the first, answered already, still gets its ledger
// line and is deleted before the walk returns; the second stays.
TEST_F(PostingTest, StopAfterADeliveryStillRecordsAndDeletesThatReport) {
  ScopedEnv stall("TL_HTTP_STALL_TIMEOUT_MS", "600000");
  std::mutex mutex;
  std::condition_variable changed;
  bool secondArrived = false;
  bool released = false;
  size_t seen = 0;
  primary_.OnEachRequest([&](const std::string&) {
    std::unique_lock<std::mutex> lock(mutex);
    if (++seen != 2) return;
    secondArrived = true;
    changed.notify_all();
    changed.wait(lock, [&] { return released; });
  });
  CFarcallAgent& agent = MakeAgent();
  Report("feedback_data1.cef", "first");
  Report("feedback_data2.cef", "second");
  auto scan = std::async(std::launch::async, [&] { return agent.ScanAndPostFile(1800); });
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return secondArrived; }))
        << "the second post never reached the server";
  }
  CFarcallAgentTestPeer::MarkRunning(agent);
  EXPECT_TRUE(agent.Stop());
  EXPECT_TRUE(scan.get());
  {
    std::lock_guard<std::mutex> lock(mutex);
    released = true;
  }
  changed.notify_all();
  const bool firstGone = !Exists(Outbound() + "feedback_data1.cef");
  EXPECT_NE(firstGone, !Exists(Outbound() + "feedback_data2.cef")) << "exactly one is delivered";
  const auto rows = LedgerRows(ReadFile(DataDir() + "sent.log"));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1][1], "delivered");
  EXPECT_EQ(rows[1][2], firstGone ? "feedback_data1.cef" : "feedback_data2.cef");
  EXPECT_EQ(fallback_.Requests(), 0u);
}

// Held reports stay and reach no server; once the setting is cleared, the next walk posts each of
// them exactly once.
TEST_F(PostingTest, HeldReportsWaitAndAllGoOnceTheHoldIsCleared) {
  CFarcallAgent& agent = MakeAgent();
  const std::vector<std::string> names = {"feedback_data1.cef", "feedback_data2.cef",
                                          "crash_report3.cef"};
  for (const std::string& name : names) Report(name, name);
  {
    ScopedEnv hold("TL_FEEDBACK_HOLD", std::string("True"));
    EXPECT_TRUE(agent.ScanAndPostFile(1800));
    EXPECT_TRUE(agent.ScanAndPostFile(1800));
  }
  EXPECT_EQ(primary_.Requests() + fallback_.Requests(), 0u);
  for (const std::string& name : names) EXPECT_TRUE(Exists(Outbound() + name)) << name;
  EXPECT_EQ(CountMessagesStartingWith("Holding 3 reports (TL_FEEDBACK_HOLD)"), 2u);
  EXPECT_EQ(ArmedRetryMs(), UINT32_MAX);
  EXPECT_FALSE(Exists(DataDir() + "sent.log"));

  EXPECT_TRUE(agent.ScanAndPostFile(1800));
  std::multiset<std::string> bodies;
  for (const std::string& body : primary_.Bodies()) bodies.insert(body);
  EXPECT_EQ(bodies, (std::multiset<std::string>{"data=feedback_data1.cef", "data=feedback_data2.cef",
                                                "data=crash_report3.cef"}));
  EXPECT_EQ(fallback_.Requests(), 0u);
  for (const std::string& name : names) EXPECT_FALSE(Exists(Outbound() + name)) << name;
}

// A misspelt hold is no release: the reports stay, nothing reaches a server, and each pass says why.
TEST_F(PostingTest, AMisspeltHoldHoldsAndWarns) {
  CFarcallAgent& agent = MakeAgent();
  Report("feedback_data1.cef", "held");
  ScopedEnv hold("TL_FEEDBACK_HOLD", std::string("treu"));
  EXPECT_TRUE(agent.ScanAndPostFile(1800));
  EXPECT_EQ(primary_.Requests() + fallback_.Requests(), 0u);
  EXPECT_TRUE(Exists(Outbound() + "feedback_data1.cef"));
  EXPECT_EQ(CountMessagesStartingWith("TL_FEEDBACK_HOLD=treu is neither true nor false: reports are held"), 1u);
  EXPECT_EQ(CountMessagesStartingWith("Holding 1 reports (TL_FEEDBACK_HOLD)"), 1u);
}

}  // namespace
