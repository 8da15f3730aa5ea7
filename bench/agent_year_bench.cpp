// Two figures of the agent as a whole:
//   a simulated year on the virtual clock: seven modules leave a 1 MiB data file before every
//   collection cycle (every 30 days) and a crash dump appears every week, each report posted to a
//   receiver on 127.0.0.1; the real time it takes;
//   an idle agent on the real clock: its loop passes and the process's context switches while it
//   waits, over a span shorter than its first timer (the starter, at five minutes).
//
//   agent_year_bench [IDLE_SECONDS]   (120 by default)
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "farcall/farcallagent/farcall_agent.h"
#include "hostservices/applog.h"
#include "hostservices/clock.h"
#include "tests/farcall/agent_test_peer.h"
#include "tests/farcall/config_files.h"
#include "tests/support/https_test_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_certs.h"

namespace {

constexpr uint32_t kDay = 86400;
// What a year holds: a cycle every 30 days (days 0 to 360) and a dump every 7 (days 0 to 364).
constexpr size_t kFeedbackReports = 13;
constexpr size_t kCrashReports = 53;
const char* const kTags[] = {"AccessMgrFarcallFile", "WebFilterFarcallFile", "TunnelFarcallFile",
                             "RoamGuardFarcallFile", "FlowMonFarcallFile",   "PostureFarcallFile",
                             "PostureCheck"};

// A dictionary of about 1 MiB: strings of 256 KiB under four keys and a few small entries.
std::string ModuleFile(int generation) {
  std::string text = "d";
  for (int i = 0; i < 4; ++i) {
    text += "5:blob" + std::to_string(i) + "262144:" + std::string(262144, static_cast<char>('a' + i));
  }
  text += "10:Generationi" + std::to_string(generation) + "ee";
  return text;
}

int SimulatedYear() {
  testsupport::TempDir root;
  const uint64_t startMs = (static_cast<uint64_t>(time(nullptr)) - 400 * kDay) * 1000;
  tl::ScopedVirtualClock clock(startMs);
  testsupport::HttpsTestServer server(testsupport::SharedTestPki().valid);
  testsupport::ScopedEnv dataRoot("TL_PROGRAMDATA", root.File("data"));
  testsupport::ScopedEnv ca("TL_CA_FILE", testsupport::SharedTestPki().caFile);
  testsupport::ScopedEnv url("TL_FEEDBACK_URL", server.Url());
  testsupport::ScopedEnv fallback("TL_FEEDBACK_FALLBACK_URL", server.Url());
  testsupport::WriteDataFile(
      root.File("data") + "/Orvane/Orvane Tessalink Client/CustomerExperienceFeedback/"
                          "CustomerExperience_Feedback.xml",
      "<Feedback><IncludeCrashReport>true</IncludeCrashReport>"
      "<CheckCrashInterval>604800</CheckCrashInterval></Feedback>");
  uint32_t status = 1;
  CFarcallAgent agent(status, nullptr);
  if (status != 0 || !CFarcallAgentTestPeer::InitialiseAndArmTimers(agent)) return 1;
  std::vector<std::string> paths;
  for (const char* tag : kTags) {
    paths.push_back(root.File(std::string(tag) + ".ben"));
    CFarcallAgentTestPeer::Announce(agent, tag, paths.back());
  }
  const std::string dumps = root.File("dumps");
  platform::MakeDirectories(dumps);
  CFarcallAgentTestPeer::SettingsDictionary(agent).Set("TunnelModule", dumps + "/*.dmp");

  const auto begin = std::chrono::steady_clock::now();
  int generation = 0;
  for (uint32_t day = 0; day < 365; ++day) {
    if (day % 30 == 0) {
      ++generation;
      for (const std::string& path : paths) testsupport::WriteFile(path, ModuleFile(generation));
    }
    if (day % 7 == 0) {
      // The module keeps only its newest dump, so each is new to one weekly check. Each has a name
      // of its own: the dumps are made on the real clock, far ahead of the simulated one, and a
      // dump made ahead of the clock is sent once per name and creation second.
      const uint32_t week = day / 7;
      if (week > 0) unlink((dumps + "/crash" + std::to_string(week - 1) + ".dmp").c_str());
      testsupport::WriteFile(dumps + "/crash" + std::to_string(week) + ".dmp",
                             std::string(256 * 1024, static_cast<char>(day)));
    }
    CFarcallAgentTestPeer::RunTimersUntil(startMs + uint64_t{day + 1} * kDay * 1000);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  // The figure holds only for the workload it claims: every cycle's report and every week's dump
  // posted once. A change that drops reports (or posts one twice) fails here instead of looking
  // faster.
  size_t crash = 0;
  size_t feedback = 0;
  for (const std::string& body : server.Bodies()) {
    if (body.find("CrashData") != std::string::npos) ++crash;
    else if (body.find("ModuleData") != std::string::npos) ++feedback;
  }
  std::printf("a simulated year: %.1f s real time, %zu reports received (%zu feedback, %zu crash)\n",
              seconds, server.Requests(), feedback, crash);
  if (feedback != kFeedbackReports || crash != kCrashReports ||
      server.Requests() != kFeedbackReports + kCrashReports) {
    std::fprintf(stderr,
                 "agent_year_bench: the year is not the workload it claims: expected %zu feedback and "
                 "%zu crash reports, each posted once\n",
                 kFeedbackReports, kCrashReports);
    return 2;
  }
  return 0;
}

int IdleAgent(int idleSeconds) {
  testsupport::TempDir root;
  testsupport::ScopedEnv dataRoot("TL_PROGRAMDATA", root.File("data"));
  testsupport::ScopedEnv url("TL_FEEDBACK_URL", std::string("https://127.0.0.1:9"));
  testsupport::ScopedEnv fallback("TL_FEEDBACK_FALLBACK_URL", std::string("https://127.0.0.1:9"));
  uint32_t status = 1;
  CFarcallAgent agent(status, nullptr);
  std::thread service([&] { agent.Start(); });
  while (!agent.IsRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // past the start-up work
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  const uint64_t passesBefore = agent.LoopPasses();
  std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  const uint64_t passes = agent.LoopPasses() - passesBefore;
  agent.Stop();
  service.join();
  std::printf("an idle agent over %d s: %llu loop passes, %ld voluntary and %ld involuntary context "
              "switches in the whole process (this thread's sleep included)\n",
              idleSeconds, static_cast<unsigned long long>(passes),
              after.ru_nvcsw - before.ru_nvcsw, after.ru_nivcsw - before.ru_nivcsw);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  tl::CAppLog::SetSink(std::make_shared<tl::CapturingLogSink>());
  const int idle = argc > 1 ? std::atoi(argv[1]) : 120;
  if (const int rc = SimulatedYear(); rc != 0) {
    if (rc == 1) std::fprintf(stderr, "agent_year_bench: the agent did not initialise\n");
    return rc;
  }
  return IdleAgent(idle);
}
