// The module against every fault mode of cefcollect (a process of its own), and against no server:
// whatever the server does, no report is lost, none is stored twice, the post ends within its
// bound; and a Stop in the middle of a post returns promptly and loses nothing. Each prints a
// table of what happened.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "farcall/farcallagent/farcall_agent.h"
#include "hostservices/settings.h"
#include "tests/farcall/agent_fixture.h"
#include "tests/farcall/agent_test_peer.h"
#include "tests/support/bounded_wait.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_certs.h"

namespace {

using Clock = std::chrono::steady_clock;
using testsupport::Exists;
using testsupport::ReadFile;
using testsupport::ScopedEnv;
using testsupport::SharedTestPki;
using testsupport::WriteFile;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Waits (at most 10 s) until `done` holds; answers whether it did.
template <typename Done>
bool WaitFor(Done done) {
  const auto until = Clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// cefcollect in one mode on a free port of 127.0.0.1, its output in a file.
class Receiver {
 public:
  Receiver(const std::string& mode, const std::vector<std::string>& extra) {
    std::vector<std::string> args = {CEFCOLLECT_PATH, "--cert", SharedTestPki().valid.certFile,
                                     "--key", SharedTestPki().valid.keyFile, "--port", "0",
                                     "--store", store_.path(), "--mode", mode};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    // Spawned, not forked: the child of a threaded test runs nothing of the parent's.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, Output().c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    const std::string prefix = "listening on https://127.0.0.1:";
    if (WaitFor([&] { return Printed().find(prefix) != std::string::npos; })) {
      const std::string text = Printed();
      url_ = "https://127.0.0.1:" + std::to_string(std::stoi(text.substr(text.find(prefix) + prefix.size())));
    }
  }
  ~Receiver() { Stop(); }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;

  // Empty when it did not start.
  const std::string& Url() const { return url_; }
  std::string Printed() const { return ReadFile(Output()); }
  // Ends the process; its stored bodies stay.
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    testsupport::WaitForChild(pid_, status, "cefcollect after SIGTERM");
    pid_ = -1;
  }
  // How many bodies of each size the server read whole and may have kept: its index's posts
  // answered 2xx or left unanswered (a refusal such as 503 says it kept nothing).
  std::map<size_t, int> Received() const {
    std::map<size_t, int> count;
    std::istringstream index(ReadFile(store_.path() + "/.index.jsonl"));
    for (std::string line; std::getline(index, line);) {
      const size_t size = line.find("\"size\":");
      const size_t answer = line.find("\"answer\":");
      if (size == std::string::npos || answer == std::string::npos) continue;
      const std::string said = line.substr(answer + 9, 4);
      if (said == "null" || said[0] == '2') ++count[std::stoul(line.substr(size + 7))];
    }
    return count;
  }
  // How often each body was stored.
  std::map<std::string, int> Stored() const {
    std::map<std::string, int> count;
    for (const auto& entry : std::filesystem::directory_iterator(store_.path())) {
      if (entry.path().extension() == ".body") ++count[ReadFile(entry.path().string())];
    }
    return count;
  }

 private:
  std::string Output() const { return output_.File("cefcollect.out"); }
  testsupport::TempDir store_;
  testsupport::TempDir output_;
  pid_t pid_ = -1;
  std::string url_;
};

struct FaultCase {
  const char* mode;  // nullptr: no server at all
  std::vector<std::string> extra;
  bool acknowledges;  // the server answers 2xx: the report is delivered (and stored)
  // A report may reach the server twice in the pass (the fallback is the same server here):
  // only where README says it can, the whole body taken and no answer.
  bool secondBodyAllowed = false;
};

struct Tally {
  int delivered = 0;  // gone from outbound/, stored by the server
  int kept = 0;       // still in outbound/, not stored
  int lost = 0;       // neither
  int duplicates = 0;   // stored more than once
  int unconfirmed = 0;  // stored once but still waiting: the answer never reached the module
  int received = 0;     // bodies the server read whole and may have kept, over all reports
  int maxReceived = 0;  // of one report
};

class NetworkFaults : public testsupport::AgentTest {
 protected:
  std::string Outbound() const { return DataDir() + "outbound/"; }

  // Reports of about 64 KiB by default: a reset falls in the middle of the body, and the body
  // adds 4 s to the deadline of each attempt. Each has a size of its own, by which the server's
  // index tells them apart.
  std::vector<std::string> PutReports(int count, size_t pad = kPad) {
    pad_ = pad;
    std::vector<std::string> names;
    for (int i = 1; i <= count; ++i) {
      const std::string name = "feedback_data" + std::to_string(i) + ".cef";
      WriteFile(Outbound() + name, Content(i));
      names.push_back(name);
    }
    return names;
  }
  std::string Content(int i) const {
    return "d4:Namei" + std::to_string(i) + "e3:Pad" + std::to_string(pad_ + i) + ":" +
           std::string(pad_ + i, 'p') + "e";
  }
  size_t BodySize(int i) const { return 5 + Content(i).size(); }

  Tally Count(const std::vector<std::string>& names, const std::map<std::string, int>& stored,
              const std::map<size_t, int>& received = {}) {
    Tally t;
    for (size_t i = 0; i < names.size(); ++i) {
      const auto got = received.find(BodySize(static_cast<int>(i) + 1));
      const int bodies = got == received.end() ? 0 : got->second;
      t.received += bodies;
      t.maxReceived = std::max(t.maxReceived, bodies);
      const auto it = stored.find("data=" + Content(static_cast<int>(i) + 1));
      const int copies = it == stored.end() ? 0 : it->second;
      const bool waiting = Exists(Outbound() + names[i]);
      t.delivered += !waiting && copies == 1;
      t.kept += waiting && copies == 0;
      t.lost += !waiting && copies == 0;
      t.duplicates += copies > 1;
      t.unconfirmed += waiting && copies == 1;
      std::remove((Outbound() + names[i]).c_str());
    }
    return t;
  }

  std::unique_ptr<CFarcallAgent> MakeAgent(const std::string& url) {
    ScopedEnv feedback("TL_FEEDBACK_URL", url);
    uint32_t status = 1;
    auto agent = std::make_unique<CFarcallAgent>(status, nullptr);
    EXPECT_EQ(status, 0u);
    EXPECT_TRUE(CFarcallAgentTestPeer::PrepareForScan(*agent, DataDir()));
    return agent;
  }

  static constexpr size_t kPad = 64 * 1024;
  size_t pad_ = kPad;
  ScopedEnv ca_{"TL_CA_FILE", SharedTestPki().caFile};
};

constexpr int kReports = 2;

const std::vector<FaultCase>& Cases() {
  static const std::vector<FaultCase> cases = {
      {"ok", {}, true},
      {"status", {"--status", "503"}, false},
      {"reset", {}, false},
      {"empty", {}, false, true},
      {"short", {}, true},
      {"stall", {}, false, true},
      {"stall-handshake", {}, false},
      {"slow", {"--trickle-ms", "10"}, true},
      {"close-after-status", {}, true},
      {nullptr, {}, false},
  };
  return cases;
}

// The modes that keep connections: the first report is answered on a kept connection, the
// second is read whole and the connection ends unanswered, so the fallback (a new connection to
// the same server) takes it.
const std::vector<FaultCase>& KeptConnectionCases() {
  static const std::vector<FaultCase> cases = {
      {"reset-second", {}, true, true},
      {"close-second", {}, true, true},
  };
  return cases;
}

TEST_F(NetworkFaults, NoModeLosesOrDuplicatesAReportOrHangsThePost) {
  constexpr int kConnectMs = 1000, kStallMs = 1000, kDeadlineMs = 2000;
  // Each failing report is tried at the server and at the fallback (the same server here); each
  // attempt ends by the deadline plus its body at the slowest speed worth waiting for.
  constexpr double kSlowestBytesPerSecond = 16384;
  const double bodySeconds = static_cast<double>(Content(1).size() + 5) / kSlowestBytesPerSecond;
  const double bound = kReports * (kDeadlineMs / 1000.0 + bodySeconds);
  std::ostringstream table;
  table << "mode                 delivered kept lost dups bodies  post s\n";
  std::vector<FaultCase> cases = Cases();
  cases.insert(cases.end(), KeptConnectionCases().begin(), KeptConnectionCases().end());
  for (const FaultCase& c : cases) {
    const std::string name = c.mode ? c.mode : "no server";
    SCOPED_TRACE(name);
    double postSeconds = 0;
    Tally tally;
    {
      ScopedEnv connect("TL_HTTP_CONNECT_TIMEOUT_MS", std::to_string(kConnectMs));
      ScopedEnv stall("TL_HTTP_STALL_TIMEOUT_MS", std::to_string(kStallMs));
      ScopedEnv deadline("TL_HTTP_DEADLINE_MS", std::to_string(kDeadlineMs));
      std::unique_ptr<Receiver> receiver;
      if (c.mode) receiver = std::make_unique<Receiver>(c.mode, c.extra);
      const std::string url = receiver ? receiver->Url() : kClosedServer;
      ASSERT_FALSE(url.empty()) << (receiver ? receiver->Printed() : "");
      ScopedEnv fallback("TL_FEEDBACK_FALLBACK_URL", url);
      auto agent = MakeAgent(url);
      const auto names = PutReports(kReports);
      const auto start = Clock::now();
      EXPECT_TRUE(agent->ScanAndPostFile(1800));
      postSeconds = Seconds(Clock::now() - start);
      agent.reset();
      if (receiver) receiver->Stop();
      tally = receiver ? Count(names, receiver->Stored(), receiver->Received())
                       : Count(names, std::map<std::string, int>{});
      EXPECT_LE(postSeconds, bound + 2);
    }
    EXPECT_EQ(tally.lost, 0);
    EXPECT_EQ(tally.duplicates, 0);
    EXPECT_EQ(tally.unconfirmed, 0);
    EXPECT_EQ(tally.delivered, c.acknowledges ? kReports : 0);
    // Where README allows it, the fallback did take the report a second time.
    if (c.secondBodyAllowed) {
      EXPECT_EQ(tally.maxReceived, 2);
    } else {
      EXPECT_LE(tally.maxReceived, 1);
    }
    char row[160];
    std::snprintf(row, sizeof row, "%-20s %9d %4d %4d %4d %6d %7.2f\n", name.c_str(),
                  tally.delivered, tally.kept, tally.lost, tally.duplicates + tally.unconfirmed,
                  tally.received, postSeconds);
    table << row;
  }
  std::printf("post bound %.1f s + 2 s\n%s", bound, table.str().c_str());
}

// Servers that can leave a sender unsure what they have. A request read whole on a kept
// connection and then cut off unanswered is never sent again in the same post (the fallback is
// off here, so only the post itself could send it twice); a 2xx that comes before the server had
// the whole body is no delivery, whatever follows it, and holds back neither the reports behind
// it nor sends a copy elsewhere. Each report reaches the server once in the pass.
TEST_F(NetworkFaults, AServerThatMayHaveAReportGetsItOnceInAPassAndTheReportIsKept) {
  const struct {
    const char* mode;
    size_t pad;        // report size, about
    bool fallback;     // the same server again as the fallback
    int delivered;     // of the two reports, in the walk's order: the first on a connection
  } cases[] = {
      {"reset-second", 2048, false, 1},
      {"close-second", 2048, false, 1},
      {"reset-second", 300 * 1024, false, 1},
      {"close-second", 300 * 1024, false, 1},
      {"early", 1024 * 1024, true, 0},
      {"early-drop", 1024 * 1024, true, 0},
  };
  ScopedEnv stall("TL_HTTP_STALL_TIMEOUT_MS", "5000");
  ScopedEnv deadline("TL_HTTP_DEADLINE_MS", "5000");
  for (const auto& c : cases) {
    const std::string name = std::string(c.mode) + " " + std::to_string(c.pad);
    SCOPED_TRACE(name);
    Receiver receiver(c.mode, {});
    ASSERT_FALSE(receiver.Url().empty()) << receiver.Printed();
    ScopedEnv fallback("TL_FEEDBACK_FALLBACK_URL", c.fallback ? receiver.Url() : "none");
    auto agent = MakeAgent(receiver.Url());
    const auto names = PutReports(2, c.pad);
    EXPECT_TRUE(agent->ScanAndPostFile(1800));
    agent.reset();
    receiver.Stop();
    const auto received = receiver.Received();
    int delivered = 0;
    for (size_t i = 0; i < names.size(); ++i) {
      const auto got = received.find(BodySize(static_cast<int>(i) + 1));
      EXPECT_EQ(got == received.end() ? 0 : got->second, 1) << names[i];
      delivered += !Exists(Outbound() + names[i]);
      std::remove((Outbound() + names[i]).c_str());
    }
    EXPECT_EQ(delivered, c.delivered);
  }
}

// Stop comes once the server has the connection or the post in hand. A server that stored the
// report before Stop cut its answer short has it while the module keeps it for the next post:
// that one unconfirmed report is the only overlap allowed, and only where the server answers 2xx.
TEST_F(NetworkFaults, StopInTheMiddleOfAPostReturnsPromptlyAndLosesNothing) {
  std::ostringstream table;
  table << "mode                 delivered kept lost dups unconfirmed  stop s\n";
  for (const FaultCase& c : Cases()) {
    const std::string name = c.mode ? c.mode : "no server";
    SCOPED_TRACE(name);
    // Timeouts far beyond the test's limit: only Stop can end the post in time.
    ScopedEnv connect("TL_HTTP_CONNECT_TIMEOUT_MS", "600000");
    ScopedEnv stall("TL_HTTP_STALL_TIMEOUT_MS", "600000");
    ScopedEnv deadline("TL_HTTP_DEADLINE_MS", "600000");
    std::unique_ptr<Receiver> receiver;
    if (c.mode) receiver = std::make_unique<Receiver>(c.mode, c.extra);
    const std::string url = receiver ? receiver->Url() : kClosedServer;
    ASSERT_FALSE(url.empty());
    ScopedEnv fallback("TL_FEEDBACK_FALLBACK_URL", url);
    auto agent = MakeAgent(url);
    const auto names = PutReports(1);
    auto scan = std::async(std::launch::async, [&] { return agent->ScanAndPostFile(1800); });
    // The server has the connection (or the request) in hand.
    if (receiver) {
      EXPECT_TRUE(WaitFor([&] {
        const std::string printed = receiver->Printed();
        return printed.find("connection 1:") != std::string::npos ||
               printed.find("post 1:") != std::string::npos;
      }));
    }
    CFarcallAgentTestPeer::MarkRunning(*agent);
    const auto start = Clock::now();
    EXPECT_TRUE(agent->Stop());
    EXPECT_TRUE(testsupport::GetWithin(scan, "the scan that the stop ends"));
    const double stopSeconds = Seconds(Clock::now() - start);
    agent.reset();
    if (receiver) receiver->Stop();
    const Tally t = Count(names, receiver ? receiver->Stored() : std::map<std::string, int>{});
    EXPECT_EQ(t.lost, 0);
    EXPECT_EQ(t.duplicates, 0);
    EXPECT_EQ(t.delivered + t.kept + t.unconfirmed, 1);
    if (!c.acknowledges) {
      EXPECT_EQ(t.unconfirmed, 0);
    }
    EXPECT_LE(stopSeconds, 2.0);
    char row[160];
    std::snprintf(row, sizeof row, "%-20s %9d %4d %4d %4d %11d %7.2f\n", name.c_str(), t.delivered,
                  t.kept, t.lost, t.duplicates, t.unconfirmed, stopSeconds);
    table << row;
  }
  std::printf("stop bound 2 s\n%s", table.str().c_str());
}

}  // namespace
