// The agent's posting against libcurl at its best, side by side in one run, to the same receiver:
// the cefcollect program on 127.0.0.1, in a process of its own (on a core of its own with
// --receiver-core). Cases, interleaved round by round in a rotating order:
//
//   pass      ScanAndPostFile over 100 queued reports of 64 KiB (the ledger line, its sync and the
//             deletion of each report included) against libcurl posting the same 100 bodies from
//             memory with one easy handle, so over one kept connection.
//   in step   the same pass with TL_POST_IN_STEP: each report's ledger line synced and its file
//             deleted before the next post, as when nothing overlaps.
//   ledger    that bookkeeping alone, in step: 100 ledger lines, each appended and synced, each
//             followed by a deletion of a 64 KiB file. libcurl's pass plus this is what a pass
//             costs that overlaps nothing.
//   16 MiB    ScanAndPostFile over one queued 16 MiB report against libcurl posting the same body
//             with a fresh handle and connection.
//
// Both sides trust the same CA file: the test CA alone (--ca one, the default), or the system CA
// bundle with the test CA appended (--ca bundle). One CA file a run, as in a real process: the
// agent keeps its trust store until the file changes.
//
// The yardstick's connection count is printed beside its time.
//
//   posting_bench [--ca one|bundle] [--rounds N] [--receiver-core C] [--only TEXT]
//                 (under taskset -c OTHER_CORE)
//
// --only runs only the cases whose names hold TEXT (for a profiler), and prints no ratios.
#include <curl/curl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "farcall/farcallagent/farcall_agent.h"
#include "farcall/store/sent_ledger.h"
#include "hostservices/applog.h"
#include "hostservices/folders.h"
#include "platform/text_conversion.h"
#include "tests/farcall/agent_test_peer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_certs.h"

namespace {

constexpr size_t kPassReports = 100;
constexpr size_t kPassReportSize = 64 * 1024;
constexpr size_t kLargeReportSize = 16 * 1024 * 1024;
const char kSystemBundle[] = "/etc/ssl/certs/ca-certificates.crt";

[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "posting_bench: %s\n", why.c_str());
  std::exit(1);
}

std::string Report(size_t size, size_t seed) {
  std::string report(size, '\0');
  for (size_t i = 0; i < size; ++i) report[i] = static_cast<char>(((i + seed) * 131) >> 7);
  return report;
}

// The cefcollect program, started in a process of its own and stopped with SIGTERM.
class Receiver {
 public:
  Receiver(const testsupport::TempDir& dir, const testsupport::TestPki& pki, int core) {
    const std::string out = dir.File("receiver.out");
    pid_ = fork();
    if (pid_ < 0) Fail("fork failed");
    if (pid_ == 0) {
      if (core >= 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(core, &set);
        if (sched_setaffinity(0, sizeof set, &set) != 0) _exit(126);
      }
      if (!std::freopen(out.c_str(), "w", stdout)) _exit(126);
      execl(FARCALL_BENCH_CEFCOLLECT, FARCALL_BENCH_CEFCOLLECT, "--cert", pki.valid.certFile.c_str(),
            "--key", pki.valid.keyFile.c_str(), "--port", "0", static_cast<char*>(nullptr));
      _exit(127);
    }
    const std::string marker = "listening on ";
    for (int waited = 0; url_.empty(); ++waited) {
      const std::string text = testsupport::ReadFile(out);
      const size_t at = text.find(marker);
      const size_t end = at == std::string::npos ? at : text.find('\n', at);
      if (end != std::string::npos) {
        url_ = text.substr(at + marker.size(), end - at - marker.size());
      } else if (waited > 5000 || waitpid(pid_, nullptr, WNOHANG) != 0) {
        Fail("the receiver did not start: " + text);
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
  }
  ~Receiver() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  const std::string& Url() const { return url_; }

 private:
  pid_t pid_ = -1;
  std::string url_;
};

size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

// libcurl at its best: the bodies from memory, one handle for all of them unless `fresh`. The
// request is the agent's: no content type, no "Expect: 100-continue". Returns the connections
// libcurl opened.
long LibcurlPosts(const std::string& url, const std::string& caFile,
                  const std::vector<std::string>& bodies, bool fresh) {
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type:");
  headers = curl_slist_append(headers, "Expect:");
  CURL* curl = nullptr;
  long connections = 0;
  for (const std::string& body : bodies) {
    if (curl == nullptr) {
      curl = curl_easy_init();
      curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
      curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
      curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Discard);
      curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    }
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    const CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    long opened = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(curl, CURLINFO_NUM_CONNECTS, &opened);
    connections += opened;
    if (rc != CURLE_OK) Fail(std::string("libcurl: ") + curl_easy_strerror(rc));
    if (status != 200) Fail("the receiver answered libcurl " + std::to_string(status));
    if (fresh) {
      curl_easy_cleanup(curl);
      curl = nullptr;
    }
  }
  curl_easy_cleanup(curl);
  curl_slist_free_all(headers);
  return connections;
}

struct Rig {
  testsupport::TempDir dir;
  testsupport::TestPki pki = testsupport::MakeTestPki(dir.path());
  std::string bundleFile = dir.File("bundle.pem");
  std::unique_ptr<Receiver> receiver;
  testsupport::ScopedEnv dataRoot{"TL_PROGRAMDATA", dir.File("programdata")};
  std::string dataDir = dir.File("data") + "/";
  std::vector<std::string> passReports;
  std::vector<std::string> passBodies;  // "data=" and the report, for the yardstick
  std::string largeReport;
  std::vector<std::string> largeBody;
  std::unique_ptr<CFarcallAgent> agent;

  std::string caFile;  // what both sides trust

  Rig(int receiverCore, bool bundle) {
    const std::string system = testsupport::ReadFile(kSystemBundle);
    if (system.empty()) Fail(std::string("cannot read ") + kSystemBundle);
    testsupport::WriteFile(bundleFile, system + testsupport::ReadFile(pki.caFile));
    receiver = std::make_unique<Receiver>(dir, pki, receiverCore);
    for (size_t n = 0; n < kPassReports; ++n) {
      passReports.push_back(Report(kPassReportSize, n));
      passBodies.push_back("data=" + passReports.back());
    }
    largeReport = Report(kLargeReportSize, 0);
    largeBody.push_back("data=" + largeReport);
    setenv("TL_FEEDBACK_URL", receiver->Url().c_str(), 1);
    setenv("TL_FEEDBACK_FALLBACK_URL", "none", 1);
    caFile = bundle ? bundleFile : pki.caFile;
    setenv("TL_CA_FILE", caFile.c_str(), 1);
    uint32_t status = 1;
    agent = std::make_unique<CFarcallAgent>(status, nullptr);
    if (status != 0 || !CFarcallAgentTestPeer::PrepareForScan(*agent, dataDir)) {
      Fail("the agent did not initialise");
    }
  }
  ~Rig() {
    tl::ScopedLogCapture quiet;
    agent.reset();
  }

  std::string Outbound() const { return dataDir + "outbound/"; }
  std::string Bookkept() const { return dir.File("bookkept") + "/"; }
  void QueueBookkept() {
    ::mkdir(Bookkept().c_str(), 0700);  // there already after the first round
    for (size_t n = 0; n < passReports.size(); ++n) {
      testsupport::WriteFile(Bookkept() + std::to_string(n + 1) + ".cef", passReports[n]);
    }
  }
  // What the pass does after each 2xx, one report at a time: its line synced, then its deletion.
  void Bookkeep() {
    for (size_t n = 0; n < passReports.size(); ++n) {
      const std::string name = std::to_string(n + 1) + ".cef";
      farcall::SentLedgerEntry entry{0, true, name, kPassReportSize, std::string(64, 'a'),
                                     receiver->Url(), 200};
      if (!farcall::RecordSent(Bookkept(), entry) || ::unlink((Bookkept() + name).c_str()) != 0) {
        Fail("the ledger alone failed");
      }
    }
  }
  void Queue(const std::vector<std::string>& reports) {
    for (size_t n = 0; n < reports.size(); ++n) {
      testsupport::WriteFile(Outbound() + "feedback_data" + std::to_string(n + 1) + ".cef",
                             reports[n]);
    }
  }
  // The whole pass; every report must have gone.
  void PostQueue() {
    tl::ScopedLogCapture quiet;
    if (!agent->ScanAndPostFile(0)) Fail("ScanAndPostFile failed");
    uint32_t code = 0;
    tl::Directory left(code, platform::Utf8ToWide(Outbound()));
    for (std::wstring name; code == 0 && left.ReadDir(name) == 0;) {
      if (name != L"." && name != L"..") Fail("a report was not delivered");
    }
  }
};

double Seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Case {
  std::string name;
  std::function<void()> prepare;  // untimed
  std::function<long()> run;      // timed; the connections it opened when known, else -1
};

struct Sample {
  double ms = 0;
  double cpuMs = 0;
  long connections = -1;
};

void PrintRange(const char* what, std::vector<double> values) {
  std::sort(values.begin(), values.end());
  std::printf("%-44s %8.2f - %8.2f  (median %.2f)\n", what, values.front(), values.back(),
              values[values.size() / 2]);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 6;
  int receiverCore = -1;
  std::string only;
  std::string ca = "one";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if ((arg == "--rounds" || arg == "--receiver-core") && i + 1 < argc) {
      (arg == "--rounds" ? rounds : receiverCore) = std::atoi(argv[++i]);
    } else if (arg == "--only" && i + 1 < argc) {
      only = argv[++i];
    } else if (arg == "--ca" && i + 1 < argc && (std::string(argv[i + 1]) == "one" ||
                                                 std::string(argv[i + 1]) == "bundle")) {
      ca = argv[++i];
    } else {
      std::fprintf(stderr, "usage: posting_bench [--ca one|bundle] [--rounds N] [--receiver-core C] [--only TEXT]\n");
      return 2;
    }
  }
  if (rounds < 1) rounds = 1;
  signal(SIGPIPE, SIG_IGN);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  Rig rig(receiverCore, ca == "bundle");
  const std::string& url = rig.receiver->Url();
  const std::string& caFile = rig.caFile;

  std::vector<Case> cases = {
      {"libcurl kept, 100 x 64 KiB", [] {},
       [&] { return LibcurlPosts(url, caFile, rig.passBodies, false); }},
      {"pass, 100 x 64 KiB", [&] { rig.Queue(rig.passReports); },
       [&] {
         rig.PostQueue();
         return -1L;
       }},
      {"ledger alone, 100 lines and deletions", [&] { rig.QueueBookkept(); },
       [&] {
         rig.Bookkeep();
         return -1L;
       }},
      {"pass in step, 100 x 64 KiB", [&] { rig.Queue(rig.passReports); },
       [&] {
         setenv("TL_POST_IN_STEP", "1", 1);
         rig.PostQueue();
         unsetenv("TL_POST_IN_STEP");
         return -1L;
       }},
      {"libcurl fresh, 16 MiB", [] {},
       [&] { return LibcurlPosts(url, caFile, rig.largeBody, true); }},
      {"pass, one 16 MiB report", [&] { rig.Queue({rig.largeReport}); },
       [&] {
         rig.PostQueue();
         return -1L;
       }},
  };
  if (!only.empty()) {
    cases.erase(std::remove_if(cases.begin(), cases.end(),
                               [&](const Case& c) { return c.name.find(only) == std::string::npos; }),
                cases.end());
    if (cases.empty()) Fail("no case is named with " + only);
  }
  // One untimed round warms the page cache, the receiver and both sides' first loads.
  for (Case& c : cases) {
    c.prepare();
    c.run();
  }
  std::map<std::string, std::vector<Sample>> samples;
  for (int round = 0; round < rounds; ++round) {
    for (size_t k = 0; k < cases.size(); ++k) {
      // Pairs rotate as a whole, so each pass runs right beside its yardstick.
      Case& c = cases[(k + 2 * static_cast<size_t>(round)) % cases.size()];
      c.prepare();
      const double cpu0 = CpuSeconds();
      const double t0 = Seconds();
      const long connections = c.run();
      samples[c.name].push_back({(Seconds() - t0) * 1e3, (CpuSeconds() - cpu0) * 1e3, connections});
    }
  }

  std::printf("receiver %s%s, CA %s, %d rounds; times in ms (wall), CPU of this process beside\n",
              url.c_str(), receiverCore >= 0 ? (" on core " + std::to_string(receiverCore)).c_str() : "",
              caFile.c_str(), rounds);
  for (const Case& c : cases) {
    std::vector<double> ms;
    std::vector<double> cpu;
    for (const Sample& s : samples[c.name]) {
      ms.push_back(s.ms);
      cpu.push_back(s.cpuMs);
    }
    PrintRange((c.name + ", wall").c_str(), ms);
    PrintRange((c.name + ", CPU").c_str(), cpu);
    if (samples[c.name].front().connections >= 0) {
      std::printf("%-44s %8ld\n", (c.name + ", connections").c_str(),
                  samples[c.name].front().connections);
    }
  }
  // Each ratio: the first case over the sum of the others, round by round.
  const std::vector<std::vector<std::string>> ratios = {
      {"pass / kept connection (target <= 1.5)", "pass, 100 x 64 KiB", "libcurl kept, 100 x 64 KiB"},
      {"pass / (kept + ledger) (target <= 1.15)", "pass, 100 x 64 KiB",
       "libcurl kept, 100 x 64 KiB", "ledger alone, 100 lines and deletions"},
      {"in step / (kept + ledger)", "pass in step, 100 x 64 KiB", "libcurl kept, 100 x 64 KiB",
       "ledger alone, 100 lines and deletions"},
      {"16 MiB report / fresh (target <= 1.3)", "pass, one 16 MiB report", "libcurl fresh, 16 MiB"},
  };
  for (const auto& r : ratios) {
    if (std::any_of(r.begin() + 1, r.end(), [&](const std::string& c) { return samples.count(c) == 0; })) {
      continue;
    }
    std::vector<double> ratio;
    for (size_t round = 0; round < static_cast<size_t>(rounds); ++round) {
      double yardstick = 0;
      for (size_t k = 2; k < r.size(); ++k) yardstick += samples[r[k]][round].ms;
      ratio.push_back(samples[r[1]][round].ms / yardstick);
    }
    PrintRange(r[0].c_str(), ratio);
  }
  curl_global_cleanup();
  return 0;
}
