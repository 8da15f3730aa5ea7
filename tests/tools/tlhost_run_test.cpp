// tlhost run end to end with entries in the outbound directory that are no report: a FIFO, links
// to a file and to a device, a device node, and a report whose name is not UTF-8. The run must end
// at --for and on SIGTERM, post the report and leave the others alone.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "farcall/store/store_layout.h"
#include "platform/text_conversion.h"
#include "tests/support/bounded_wait.h"
#include "tests/support/https_test_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_certs.h"

namespace {

using testsupport::ReadFile;
using testsupport::SharedTestPki;
using testsupport::TempDir;
using testsupport::WriteFile;

const char kLatin1Report[] = "caf\xe9.cef";

// How the main thread of `pid` waits, read from /proc: 1 blocked in poll or ppoll without a
// timeout, 0 blocked there with one, -1 elsewhere (running, or in another call).
int MainThreadWaitsWithoutTimeout(pid_t pid) {
  FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/syscall").c_str(), "r");
  if (f == nullptr) return -1;
  long nr = -1;
  unsigned long long args[3] = {};
  const int fields = std::fscanf(f, "%ld %llx %llx %llx", &nr, &args[0], &args[1], &args[2]);
  std::fclose(f);
  if (fields != 4) return -1;
#ifdef SYS_poll
  if (nr == SYS_poll) return static_cast<int>(args[2]) < 0 ? 1 : 0;
#endif
  if (nr == SYS_ppoll) return args[2] == 0 ? 1 : 0;
  return -1;
}

class TlhostRunTest : public ::testing::Test {
 protected:
  TlhostRunTest() {
    outbound_ = data_.path() + "/" +
                platform::WideToName(farcall::kDataDirectoryUnderCommonAppData) +
                platform::WideToName(farcall::kOutboundDirectoryName) + "/";
    std::filesystem::create_directories(outbound_);
    WriteFile(data_.File("secret"), "not a report");
    EXPECT_EQ(mkfifo((outbound_ + "fifo.cef").c_str(), 0600), 0);
    EXPECT_EQ(symlink(data_.File("secret").c_str(), (outbound_ + "link.cef").c_str()), 0);
    EXPECT_EQ(symlink("/dev/zero", (outbound_ + "zero.cef").c_str()), 0);
    special_ = {"fifo.cef", "link.cef", "zero.cef"};
    if (mknod((outbound_ + "null.cef").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0) {
      special_.push_back("null.cef");
    }
    WriteFile(outbound_ + kLatin1Report, "latin");
  }

  // Starts tlhost run with `clock` arguments and the usual ones, the servers `servers` (both the
  // test server when empty), standard output and error into `screen` when given, and the
  // environment's `extraEnv` ("NAME=VALUE"); answers its process id.
  pid_t Start(const std::vector<std::string>& clock, std::vector<std::string> servers = {},
              const std::string& screen = "", const std::string& extraEnv = "",
              const std::vector<std::string>& wrapper = {}) {
    std::vector<std::string> args = wrapper;
    args.push_back(TLHOST_PATH);
    args.push_back("run");
    args.insert(args.end(), clock.begin(), clock.end());
    if (servers.empty()) servers = {"--server", server_.Url(), "--fallback", server_.Url()};
    for (const std::string& a : {std::string("--data-root"), data_.path(), std::string("--log"),
                                 Log(), std::string("--ca-file"), caFile_}) {
      args.push_back(a);
    }
    args.insert(args.end(), servers.begin(), servers.end());
    const pid_t child = fork();
    if (child == 0) {
      if (!screen.empty()) {
        const int fd = open(screen.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0) _exit(126);
      }
      if (!extraEnv.empty()) putenv(const_cast<char*>(extraEnv.c_str()));
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(&a[0]);
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    return child;
  }
  static int Wait(pid_t child) {
    int status = 0;
    if (!testsupport::WaitForChild(child, status, "tlhost")) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  std::string Log() const { return data_.File("tlhost.log"); }
  // What tlhost status prints for the data directory.
  std::string Status() const {
    const std::string out = data_.File("status.out");
    const std::string command = std::string(TLHOST_PATH) + " status --data-root '" + data_.path() +
                                "' >'" + out + "' 2>/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0);
    return ReadFile(out);
  }
  bool Logged(const std::string& text) const {
    return ReadFile(Log()).find(text) != std::string::npos;
  }
  std::string PassedOver(const std::string& name) const {
    return "Passing over " + outbound_ + name + ", which is not a regular file";
  }
  // The first scan has been through every entry.
  bool ScanDone() const {
    for (const std::string& name : special_) {
      if (!Logged(PassedOver(name))) return false;
    }
    return Logged(" File posted to Farcall server");
  }
  void ExpectTheEntriesTreatedAsSaid() {
    // The stored report once; the module's own reports (a list) may follow it.
    const std::vector<std::string> bodies = server_.Bodies();
    ASSERT_FALSE(bodies.empty());
    EXPECT_EQ(bodies[0], "data=latin");
    for (size_t i = 1; i < bodies.size(); ++i) EXPECT_EQ(bodies[i].rfind("data=li7e", 0), 0u) << i;
    EXPECT_NE(access((outbound_ + kLatin1Report).c_str(), F_OK), 0);
    for (const std::string& name : special_) {
      struct stat st {};
      EXPECT_EQ(lstat((outbound_ + name).c_str(), &st), 0) << name;
      EXPECT_TRUE(Logged(PassedOver(name))) << name;
    }
    EXPECT_EQ(ReadFile(data_.File("secret")), "not a report");
  }

  TempDir data_;
  std::string caFile_ = SharedTestPki().caFile;
  testsupport::HttpsTestServer server_{SharedTestPki().valid};
  std::string outbound_;
  std::vector<std::string> special_;
};

TEST_F(TlhostRunTest, EndsAtTheEndOfForWithSpecialEntriesInTheOutboundDirectory) {
  const pid_t tlhost = Start({"--virtual-clock", "--for", "1d"});
  ASSERT_GT(tlhost, 0);
  EXPECT_EQ(Wait(tlhost), 0);
  ExpectTheEntriesTreatedAsSaid();
}

// The trust store's file is opened once in a whole run: tlhost's check that it is usable opens
// nothing, and the module builds its store once for every connection.
TEST_F(TlhostRunTest, ARunOpensTheCaFileOnce) {
  caFile_ = data_.File("ca.pem");
  WriteFile(caFile_, ReadFile(SharedTestPki().caFile));
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // Closes too: two opens in a row unread would be coalesced into one event.
  ASSERT_GE(inotify_add_watch(watch, caFile_.c_str(), IN_OPEN | IN_CLOSE), 0);
  const pid_t tlhost = Start({"--virtual-clock", "--for", "40d"});
  EXPECT_EQ(Wait(tlhost), 0);
  EXPECT_TRUE(ScanDone());
  int opens = 0;
  alignas(inotify_event) char buffer[4096];
  for (ssize_t n; (n = read(watch, buffer, sizeof buffer)) > 0;) {
    for (char* at = buffer; at < buffer + n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      opens += (event->mask & IN_OPEN) != 0;
      at += sizeof(inotify_event) + event->len;
    }
  }
  close(watch);
  EXPECT_EQ(opens, 1);
  EXPECT_GE(server_.Requests(), 2u);  // more than one post, more than one connection
}

TEST_F(TlhostRunTest, EndsOnSigtermAfterPassingOverTheSpecialEntries) {
  // A thousand times faster than real time: the stored reports are taken 0.3 s after the start.
  const pid_t tlhost = Start({"--time-scale", "1000", "--for", "40d"});
  ASSERT_GT(tlhost, 0);
  EXPECT_TRUE(testsupport::PollWithin([&] { return ScanDone(); }, "tlhost's first scan"));
  ASSERT_EQ(kill(tlhost, SIGTERM), 0);
  EXPECT_EQ(Wait(tlhost), 0);
  EXPECT_TRUE(Logged("Customer Experience Feedback module stopped"));
  ExpectTheEntriesTreatedAsSaid();
}

// Two runs on one data directory at once: the second is refused with the module's sentence and
// exit status 1, and no report reaches the receiver twice.
TEST_F(TlhostRunTest, ASecondRunOnTheDataDirectoryIsRefusedAndNothingIsPostedTwice) {
  const pid_t first = Start({"--time-scale", "1000", "--for", "40d"});
  ASSERT_GT(first, 0);
  EXPECT_TRUE(testsupport::PollWithin(
      [&] { return Logged("Starting Customer Experience Feedback module"); },
      "the first run's start"));
  const std::string screen = data_.File("second.screen");
  const pid_t second = Start({"--virtual-clock", "--for", "1d"}, {}, screen);
  ASSERT_GT(second, 0);
  EXPECT_EQ(Wait(second), 1);
  const std::string sentence = "tlhost: The data directory " + data_.path() +
                               "/Orvane/Orvane Tessalink Client/CustomerExperienceFeedback/ is in"
                               " use by the agent of process " + std::to_string(first) +
                               "; a second agent does not start";
  EXPECT_NE(ReadFile(screen).find(sentence), std::string::npos) << ReadFile(screen);
  EXPECT_NE(Status().find("\nagent: process " + std::to_string(first) + " holds the data directory\n"),
            std::string::npos);

  EXPECT_TRUE(testsupport::PollWithin([&] { return ScanDone(); }, "the first run's scan"));
  ASSERT_EQ(kill(first, SIGTERM), 0);
  EXPECT_EQ(Wait(first), 0);
  ExpectTheEntriesTreatedAsSaid();  // the stored report once, from the first run
  EXPECT_NE(Status().find("\nagent: none holds the data directory\n"), std::string::npos);
}

// An agent in a PID namespace of its own (a container) records its own id there, 1: status names
// it by the id this namespace knows, and says where it runs, rather than name process 1 here.
TEST_F(TlhostRunTest, AnAgentInAnotherPidNamespaceIsNamedAsThisNamespaceSeesIt) {
  const std::vector<std::string> container = {"/usr/bin/unshare", "--user", "--pid", "--fork",
                                              "--map-root-user", "--mount-proc"};
  if (std::system("/usr/bin/unshare --user --pid --fork --map-root-user --mount-proc true "
                  ">/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "no user and PID namespaces here";
  }
  const pid_t first = Start({"--time-scale", "1000", "--for", "40d"}, {}, "", "", container);
  ASSERT_GT(first, 0);
  for (int waited = 0; !Logged("Starting Customer Experience Feedback module"); ++waited) {
    ASSERT_LT(waited, 3000) << "the agent in its namespace did not start within 30 s";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // unshare forks once more: the agent is its child.
  const std::string children = ReadFile("/proc/" + std::to_string(first) + "/task/" +
                                        std::to_string(first) + "/children");
  const int agent = std::atoi(children.c_str());
  ASSERT_GT(agent, 1) << children;
  EXPECT_NE(Status().find("\nagent: process " + std::to_string(agent) +
                          " in another PID namespace holds the data directory\n"),
            std::string::npos)
      << Status();
  ASSERT_EQ(kill(agent, SIGTERM), 0);
  EXPECT_EQ(Wait(first), 0);
}

// A password in the server URLs reaches no log line, ledger, file or screen.
TEST_F(TlhostRunTest, CredentialsInBothServerUrlsAppearInNoOutput) {
  const std::string secret = "s3cret-pw";
  std::string url = server_.Url();
  url.insert(url.find("://") + 3, "user:" + secret + "@");
  server_.Answer(503);  // every post fails at both servers, and says so with their origins
  const std::string screen = data_.File("screen");
  const pid_t tlhost = Start({"--virtual-clock", "--for", "1d"}, {"--server", url, "--fallback", url},
                             screen);
  ASSERT_GT(tlhost, 0);
  EXPECT_EQ(Wait(tlhost), 0);
  ASSERT_FALSE(server_.Bodies().empty());
  EXPECT_TRUE(Logged("Server https://127.0.0.1:" + std::to_string(server_.port())));
  for (const auto& entry : std::filesystem::recursive_directory_iterator(data_.path())) {
    if (!entry.is_regular_file()) continue;
    EXPECT_EQ(ReadFile(entry.path().string()).find(secret), std::string::npos) << entry.path();
  }
}

// --server alone is the fallback too: a run pointed inward never reaches another fallback.
TEST_F(TlhostRunTest, TheServerAloneIsAlsoTheFallback) {
  const std::string fallback = "TL_FEEDBACK_FALLBACK_URL=" + server_.Url();
  const pid_t tlhost = Start({"--virtual-clock", "--for", "1d"}, {"--server", "https://127.0.0.1:1"},
                             "", fallback);
  ASSERT_GT(tlhost, 0);
  EXPECT_EQ(Wait(tlhost), 0);
  EXPECT_TRUE(Logged("Post to https://127.0.0.1:1 failed")) << ReadFile(Log());
  EXPECT_TRUE(server_.Bodies().empty());
}

// An idle host sleeps until something is due: on the real and the scaled clock, with and without
// --for, its main thread blocks in a wait with no timeout of its own (a polling loop would have
// one), and still stops on SIGTERM.
TEST_F(TlhostRunTest, AnIdleHostWaitsWithoutATimeout) {
  const std::vector<std::vector<std::string>> clocks = {
      {}, {"--for", "40d"}, {"--time-scale", "2", "--for", "40d"}};
  for (const auto& clock : clocks) {
    const std::string screen = data_.File("idle.screen");
    const pid_t tlhost = Start(clock, {}, screen);
    ASSERT_GT(tlhost, 0);
    int waits = -1;
    // Bounded only so that a hung start fails instead of hanging the suite.
    for (int i = 0; i < 6000 && waits < 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      waits = MainThreadWaitsWithoutTimeout(tlhost);
    }
    std::string label = "real clock";
    for (const std::string& a : clock) label += " " + a;
    EXPECT_EQ(waits, 1) << label;
    ASSERT_EQ(kill(tlhost, SIGTERM), 0);
    EXPECT_EQ(Wait(tlhost), 0);
    EXPECT_NE(ReadFile(screen).find("tlhost: stopping (signal)"), std::string::npos)
        << ReadFile(screen);
  }
}

// libsystemd is loaded where it is used: under a service manager that asked for notifications
// (NOTIFY_SOCKET), tlhost says READY=1 once the service runs and STOPPING=1 when it stops;
// logging to a file outside a service, neither tlhost nor the module maps libsystemd at all.
TEST_F(TlhostRunTest, NotifiesAServiceManagerOrWarnsAndMapsLibsystemdOnlyThen) {
  const std::string socketPath = data_.File("notify");
  const int manager = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(manager, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  socketPath.copy(address.sun_path, socketPath.size());
  ASSERT_EQ(bind(manager, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  for (const bool managed : {false, true}) {
    const std::string screen = data_.File("notify.screen");
    const pid_t tlhost = Start({}, {}, screen, managed ? "NOTIFY_SOCKET=" + socketPath : "");
    ASSERT_GT(tlhost, 0);
    int waits = -1;
    for (int i = 0; i < 6000 && waits != 1; ++i) {  // bounded only against a hung start
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      waits = MainThreadWaitsWithoutTimeout(tlhost);
    }
    EXPECT_EQ(waits, 1) << managed;
    const std::string maps = ReadFile("/proc/" + std::to_string(tlhost) + "/maps");
    EXPECT_EQ(maps.find("/libsystemd.so") != std::string::npos, managed)
        << (managed ? "under a service manager" : "outside one");
    ASSERT_EQ(kill(tlhost, SIGTERM), 0);
    EXPECT_EQ(Wait(tlhost), 0) << ReadFile(screen);
    std::vector<std::string> said;
    char datagram[256];
    for (ssize_t n; (n = recv(manager, datagram, sizeof datagram, MSG_DONTWAIT)) >= 0;) {
      said.emplace_back(datagram, static_cast<size_t>(n));
    }
    const std::vector<std::string> expected =
        managed ? std::vector<std::string>{"READY=1", "STOPPING=1"} : std::vector<std::string>{};
    EXPECT_EQ(said, expected);
  }
  close(manager);

  // A manager that cannot be told: the start says so rather than being timed out unexplained.
  const std::string screen = data_.File("unheard.screen");
  const pid_t tlhost = Start({}, {}, screen, "NOTIFY_SOCKET=" + data_.File("no-manager"));
  ASSERT_GT(tlhost, 0);
  for (int i = 0; i < 6000 && MainThreadWaitsWithoutTimeout(tlhost) != 1; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(kill(tlhost, SIGTERM), 0);
  EXPECT_EQ(Wait(tlhost), 0);
  EXPECT_NE(ReadFile(screen).find("tlhost: warning: cannot tell the service manager that the service runs: "),
            std::string::npos)
      << ReadFile(screen);
}

// The end of --for on a faster clock is a timer of its own: the run ends there and succeeds.
TEST_F(TlhostRunTest, AScaledRunEndsAtTheEndOfFor) {
  const std::string screen = data_.File("scaled.screen");
  const pid_t tlhost = Start({"--time-scale", "1000000", "--for", "1d"}, {}, screen);
  ASSERT_GT(tlhost, 0);
  EXPECT_EQ(Wait(tlhost), 0);
  EXPECT_NE(ReadFile(screen).find("tlhost: stopping (end of --for)"), std::string::npos)
      << ReadFile(screen);
}

}  // namespace
