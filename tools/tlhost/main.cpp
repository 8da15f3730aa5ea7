// tlhost: a plug-in host for the feedback library. It loads the library the way the suite's host
// service does, plays the sibling modules through the settings callback, and runs the service on
// the real, a faster or a virtual clock.
#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/timerfd.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "farcall/bencode_settings.h"
#include "farcall/store/store_layout.h"
#include "farcall/store/feedback_configuration.h"
#include "farcall/plugin.h"
#include "farcall/version.h"
#include "hostservices/url_origin.h"
#include "hostservices/applog.h"
#include "hostservices/journal_sink.h"
#include "hostservices/systemd_library.h"
#include "platform/text_conversion.h"
#include "platform/unique_fd.h"
#include "host_options.h"
#include "discard_queue.h"
#include "progress.h"
#include "run_guards.h"
#include "service_config.h"
#include "status_report.h"

namespace {

const char kUsage[] =
    "usage: tlhost [--library PATH] COMMAND [OPTIONS]\n"
    "       tlhost --help | --version\n"
    "commands:\n"
    "  list     print each interface the library serves: identifier and version\n"
    "  status   print the feedback component's display name, whether it is enabled (and why\n"
    "           not), the intervals in force and their source, the queue, reports moved aside,\n"
    "           the history's times and the ledger's last lines\n"
    "  run      run the feedback service until SIGINT/SIGTERM or the end of --for\n"
    "  discard-queue\n"
    "           remove every waiting report unsent, each recorded as discarded in the ledger;\n"
    "           run it as the service's user while the service is stopped\n"
    "options of every command:\n"
    "  --library PATH        the library to load (default: libfarcall.so.1 beside tlhost, in ../lib\n"
    "                        or the installed library directory)\n"
    "  --data-root DIR       common application-data folder (TL_PROGRAMDATA)\n"
    "status options:\n"
    "  --config FILE         the service's configuration file (default: the installed\n"
    "                        /etc/tessalink-feedback/tessalink-feedback.conf)\n"
    "  --json                print the status as one JSON object\n"
    "run options:\n"
    "  --virtual-clock       time jumps from timer to timer (needs --for)\n"
    "  --time-scale N        time runs N times faster than real time (0.001 to 1000000)\n"
    "  --for DURATION        stop after DURATION of module time: 90s, 30m, 12h, 40d (at most 3650d)\n"
    "  --modules FILE        settings the simulated modules insert: KEY = TEXT, KEY += TEXT,\n"
    "                        KEY = #123; lines starting with # are comments\n"
    "  --modules-dir DIR     every *.conf in DIR in name order, in the --modules format; a\n"
    "                        manifest with a bad line is skipped with a warning\n"
    "  --log FILE|-|syslog|journal\n"
    "                        where the module's log records go as well (TL_LOG); - is standard\n"
    "                        error; without it only what goes wrong is shown beside the progress\n"
    "  --quiet               no progress lines on standard error, only the summary at the end\n"
    "  --server URL          feedback server (TL_FEEDBACK_URL), an https:// URL; alone, it is the\n"
    "                        fallback server too\n"
    "  --fallback URL|none   fallback server (TL_FEEDBACK_FALLBACK_URL), an https:// URL, or none\n"
    "                        for no fallback\n"
    "  --ca-file FILE        trust store for server certificates (TL_CA_FILE)\n"
    "exit status:\n"
    "  0  success; for run, the end of --for, a signal, or a service disabled by its\n"
    "     configuration\n"
    "  1  the library cannot be loaded, another agent holds the data directory, the service\n"
    "     ended by itself, the module could not report the end of --for, status cannot\n"
    "     read the data directory, or discard-queue left a report in the queue\n"
    "  2  a usage error, an unusable file, a server that is not https://, or a simulated clock\n"
    "     on the installed service's data directory\n"
    "signals (run): SIGINT, SIGTERM stop the service; SIGHUP reopens a TL_LOG file\n";

// The last usage error, for status --json, which answers JSON whatever happens.
std::string lastUsageError;

int UsageError(const std::string& message) {
  std::fprintf(stderr, "tlhost: %s\n%s", message.c_str(), kUsage);
  lastUsageError = message;
  return 2;
}

// A value the command line gives that cannot be used: its own line says why, and the usage,
// which would bury that line, is only pointed at.
int ValueError(const std::string& message) {
  std::fprintf(stderr, "tlhost: %s\nTry 'tlhost --help' for the usage.\n", message.c_str());
  return 2;
}

// Whether the command line asks for status --json, however the rest of it reads.
bool WantsStatusJson(int argc, char** argv) {
  bool status = false, json = false;
  for (int i = 1; i < argc; ++i) {
    status = status || std::strcmp(argv[i], "status") == 0;
    json = json || std::strcmp(argv[i], "--json") == 0;
  }
  return status && json;
}

struct Options {
  std::string library;
  std::string command;
  bool virtualClock = false;
  double timeScale = 0;
  uint64_t forSeconds = 0;
  std::string modulesFile;
  std::string modulesDir;
  std::string configFile;  // status: the service's configuration file
  bool json = false;
  bool quiet = false;  // run: only the summary
  std::vector<std::pair<const char*, std::string>> environment;
};

std::string ExecutablePath() {
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return std::string();
  exe[n] = '\0';
  return exe;
}

// By its SONAME (the unversioned name is a development file): beside tlhost, in ../lib, in the
// installed library directory (multiarch on Debian), else wherever the dynamic loader looks.
std::string DefaultLibraryPath() {
  static const char kSoname[] = "libfarcall.so.1";
  const std::string exe = ExecutablePath();
  if (exe.empty()) return kSoname;
  const std::string dir = exe.substr(0, exe.rfind('/'));
  for (const std::string& candidate : {dir + "/" + kSoname, dir + "/../lib/" + kSoname,
                                       dir + "/../" FARCALL_INSTALL_LIBDIR "/" + kSoname}) {
    if (access(candidate.c_str(), R_OK) == 0) return candidate;
  }
  return kSoname;
}

// A warning of tlhost's own, with the warning priority where standard error is the journal.
void Warn(const std::string& text) {
  const bool journal = tl::StderrIsJournalStream();
  std::fprintf(stderr, "%stlhost: warning: %s\n", journal ? SD_WARNING : "", text.c_str());
}

// Every flag and command the parser takes: it refuses any other, and the hidden --list-options
// prints them (the help check holds --help to naming each).
const char* const kFlags[] = {
    "--library", "--data-root", "--config", "--json", "--virtual-clock", "--time-scale", "--for",
    "--modules", "--modules-dir", "--log", "--quiet", "--server", "--fallback", "--ca-file",
    "--help", "--version",
};
const char* const kCommands[] = {"list", "status", "run", "discard-queue"};

template <size_t N>
bool Listed(const char* const (&names)[N], const std::string& name) {
  return std::any_of(std::begin(names), std::end(names),
                     [&name](const char* listed) { return name == listed; });
}

// Returns 0, or the exit code of a usage error.
int ParseArguments(int argc, char** argv, Options& o) {
  static const std::pair<const char*, const char*> kSettingFlags[] = {
      {"--data-root", "TL_PROGRAMDATA"}, {"--log", "TL_LOG"},
      {"--server", "TL_FEEDBACK_URL"},   {"--fallback", "TL_FEEDBACK_FALLBACK_URL"},
      {"--ca-file", "TL_CA_FILE"},
  };
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--list-options") {
      for (const char* name : kFlags) std::puts(name);
      for (const char* name : kCommands) std::puts(name);
      std::exit(0);
    }
    if (arg.size() > 1 && arg[0] == '-' && arg != "-h" && !Listed(kFlags, arg)) {
      return UsageError("unknown argument " + arg);
    }
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string v;
    bool matched = false;
    for (const auto& flag : kSettingFlags) {
      if (arg != flag.first) continue;
      if (!value(v)) return UsageError(arg + " needs a value");
      // "none" is the library's word for no fallback server.
      if (arg == "--server" || (arg == "--fallback" && v != "none")) {
        if (const std::string problem = tlhost::ServerUrlProblem(v); !problem.empty()) {
          return ValueError(arg + " " + tl::PrintableOrigin(v) + ": " + problem);
        }
      }
      o.environment.emplace_back(flag.second, v == "-" && arg == "--log" ? "stderr" : v);
      matched = true;
    }
    if (matched) continue;
    if (arg == "--library") {
      if (!value(o.library)) return UsageError("--library needs a path");
    } else if (arg == "--virtual-clock") {
      o.virtualClock = true;
    } else if (arg == "--quiet") {
      o.quiet = true;
    } else if (arg == "--time-scale") {
      if (!value(v) || !tlhost::ParseTimeScale(v, o.timeScale)) {
        return ValueError("--time-scale wants a number from 0.001 to 1000000, not " + v);
      }
    } else if (arg == "--for") {
      if (!value(v) || !tlhost::ParseDuration(v, o.forSeconds)) {
        return ValueError("--for wants a duration from 1s to 3650d such as 90s, 30m, 12h or 40d, not " + v);
      }
    } else if (arg == "--modules") {
      if (!value(o.modulesFile)) return UsageError("--modules needs a file");
    } else if (arg == "--modules-dir") {
      if (!value(o.modulesDir)) return UsageError("--modules-dir needs a directory");
    } else if (arg == "--json") {
      o.json = true;
    } else if (arg == "--config") {
      if (!value(o.configFile)) return UsageError("--config needs a file");
    } else if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else if (arg == "--version") {
      // A packaged build leads with the package's version, what an administrator rolls out.
      if (FARCALL_PACKAGE_VERSION[0] != '\0') {
        std::printf("tlhost (tessalink-feedback) %s\n", FARCALL_PACKAGE_VERSION);
      }
      std::printf("tlhost %s\n%s", FARCALL_BUILD_VERSION, FARCALL_VERSION_NOTES);
      std::exit(0);
    } else if (!arg.empty() && arg[0] != '-' && o.command.empty()) {
      o.command = arg;
    } else {
      return UsageError("unknown argument " + arg);
    }
  }
  // A rehearsal that points only the server inward must not reach the built-in fallback.
  const auto given = [&o](const char* variable) {
    return std::any_of(o.environment.begin(), o.environment.end(),
                       [variable](const auto& e) { return std::string(e.first) == variable; });
  };
  if (given("TL_FEEDBACK_URL") && !given("TL_FEEDBACK_FALLBACK_URL")) {
    for (size_t i = o.environment.size(); i-- > 0;) {
      if (std::string(o.environment[i].first) != "TL_FEEDBACK_URL") continue;
      o.environment.emplace_back("TL_FEEDBACK_FALLBACK_URL", o.environment[i].second);
      break;
    }
  }
  if (o.command.empty()) return UsageError("no command");
  if (!Listed(kCommands, o.command)) return UsageError("unknown command " + o.command);
  if (o.virtualClock && o.timeScale > 0) return UsageError("choose --virtual-clock or --time-scale");
  if (o.virtualClock && o.forSeconds == 0) return UsageError("--virtual-clock needs --for");
  if (const std::string problem = tlhost::UnusableFile(o.environment, o.modulesFile); !problem.empty()) {
    return ValueError(problem);
  }
  if (!o.modulesDir.empty()) {
    if (const std::string problem = tlhost::ListableDirectoryProblem(o.modulesDir); !problem.empty()) {
      return ValueError("--modules-dir " + o.modulesDir + ": " + problem);
    }
  }
  if (o.library.empty()) o.library = DefaultLibraryPath();
  if (o.configFile.empty()) o.configFile = tlhost::ConfigFileForExecutable(ExecutablePath());
  return 0;
}

// Plays the suite's modules: inserts the settings of --modules when the agent asks.
class SimulatedModules : public ISettingsCallback {
 public:
  explicit SimulatedModules(std::vector<tlhost::ModuleSetting> settings)
      : settings_(std::move(settings)) {}

  uint32_t GetSettingsCB(IBencodeSettings* target) override {
    if (target == nullptr) return 1;
    uint32_t failures = 0;
    for (const auto& s : settings_) {
      bool ok = false;
      switch (s.kind) {
        case tlhost::ModuleSetting::Kind::String: ok = target->Insert(s.key.c_str(), s.text.c_str(), false); break;
        case tlhost::ModuleSetting::Kind::ListItem: ok = target->Insert(s.key.c_str(), s.text.c_str(), true); break;
        case tlhost::ModuleSetting::Kind::Integer: ok = target->Insert(s.key.c_str(), s.number); break;
      }
      if (!ok) {
        std::fprintf(stderr, "tlhost: the module refused the setting %s\n", s.key.c_str());
        ++failures;
      }
    }
    std::fprintf(stderr, "tlhost: modules inserted %zu settings\n", settings_.size() - failures);
    return failures == 0 ? 0 : 1;
  }

 private:
  std::vector<tlhost::ModuleSetting> settings_;
};

struct Library {
  void* handle = nullptr;
  GetAvailableInterfacesFn getInterfaces = nullptr;
  CreatePluginFn create = nullptr;
  DisposePluginFn dispose = nullptr;

  ~Library() {
    if (handle != nullptr) dlclose(handle);
  }

  bool Load(const std::string& path) {
    handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      std::fprintf(stderr, "tlhost: cannot load %s: %s\n", path.c_str(), dlerror());
      return false;
    }
    getInterfaces = reinterpret_cast<GetAvailableInterfacesFn>(dlsym(handle, "GetAvailableInterfaces"));
    create = reinterpret_cast<CreatePluginFn>(dlsym(handle, "CreatePlugin"));
    dispose = reinterpret_cast<DisposePluginFn>(dlsym(handle, "DisposePlugin"));
    if (getInterfaces == nullptr || create == nullptr || dispose == nullptr) {
      std::fprintf(stderr, "tlhost: %s lacks the plug-in entry points\n", path.c_str());
      return false;
    }
    return true;
  }
};

int CommandList(Library& lib) {
  const PluginInterfaceList list = lib.getInterfaces();
  for (size_t i = 0; i < list.count; ++i) {
    std::printf("%s %u\n", list.entries[i].identifier, list.entries[i].version);
  }
  return 0;
}

// A status that cannot be told: said on standard error, and with --json also as an object on
// standard output, so that a script reading it always gets JSON.
int StatusFailure(const Options& o, const std::string& reason) {
  std::fprintf(stderr, "tlhost: %s\n", reason.c_str());
  if (o.json) std::printf("{\"error\": {\"reason\": %s}}\n", tlhost::JsonString(reason).c_str());
  return 1;
}

int CommandStatus(Library& lib, const Options& o) {
  // The settings in force come first: before the first start there is no data directory, but
  // the servers, the hold and the administrator's configuration under /etc are already known.
  const tlhost::ServiceSettings settings = tlhost::ReadServiceSettings(o.configFile);
  setenv(farcall::kAdministratorConfigurationSetting, settings.administratorConfiguration.value.c_str(), 1);
  // An unreadable directory would read as empty: that must not pass for an idle, healthy service.
  const std::string dataDirectory = tlhost::DataDirectoryInForce();
  const bool made = tlhost::DataDirectoryExists(dataDirectory);
  if (const std::string problem = tlhost::DataDirectoryProblem(dataDirectory);
      made && !problem.empty()) {
    return StatusFailure(o, problem);
  }
  lib.getInterfaces();
  Plugin* plugin = lib.create(FARCALL_STATUS_INTERFACE);
  if (plugin == nullptr) return StatusFailure(o, "the library created no component-status object");
  auto* status = static_cast<IComponentStatus*>(plugin);
  uint32_t size = 0;
  std::string name;
  if (status->GetComponentName(nullptr, size) == -3 && size > 0) {
    std::vector<char> buffer(size);
    if (status->GetComponentName(buffer.data(), size) == 0) name = buffer.data();
  }
  bool enabled = false;
  status->GetComponentStatus(enabled);
  lib.dispose(plugin);
  tlhost::StatusReport report = tlhost::ReadStatusReport(dataDirectory);
  report.dataDirectoryMade = made;
  const std::string text = o.json ? tlhost::FormatStatusJson(name, enabled, report, settings)
                                  : tlhost::FormatStatusText(name, enabled, report, settings);
  std::fputs(text.c_str(), stdout);
  return 0;
}

// A timer that becomes readable when `forSeconds` of module time have passed at `timeScale` times
// real time (0: real time); -1 when it cannot be made.
int ArmDeadline(uint64_t forSeconds, double timeScale) {
  const double scale = timeScale > 0 ? timeScale : 1.0;
  // A millisecond late rather than early, as the module counts the same span.
  const int64_t ms = static_cast<int64_t>(static_cast<double>(forSeconds) * 1000.0 / scale) + 1;
  platform::UniqueFd fd(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC));
  if (fd.get() < 0) return -1;
  itimerspec when{};
  when.it_value.tv_sec = static_cast<time_t>(ms / 1000);
  when.it_value.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  return timerfd_settime(fd.get(), 0, &when, nullptr) == 0 ? fd.Release() : -1;
}

// The module's own word on why the service ended by itself; kNone when it gave none (or its
// log could not be read that far).
tlhost::ServiceEnd EndTheModuleGave(tlhost::LogRelay& relay, const tlhost::RunProgress& progress) {
  // The service has returned: every record it logged is in the relay's pipe.
  if (relay.Sync(10000)) return progress.End();
  Warn("the module's log could not be read to the service's end");
  return tlhost::ServiceEnd();
}

int CommandRun(Library& lib, const Options& o, int horizonFd, tlhost::LogRelay& relay,
               const tlhost::RunProgress& progress) {
  std::vector<tlhost::ModuleSetting> settings;
  std::string error;
  std::vector<std::string> skipped;
  if ((!o.modulesFile.empty() && !tlhost::ParseModulesFile(o.modulesFile, settings, error)) ||
      (!o.modulesDir.empty() &&
       !tlhost::ParseModulesDirectory(o.modulesDir, settings, error, skipped))) {
    std::fprintf(stderr, "tlhost: %s\n", error.c_str());
    return 2;
  }
  for (const std::string& problem : skipped) Warn("skipping the manifest " + problem);
  SimulatedModules modules(std::move(settings));

  lib.getInterfaces();
  Plugin* plugin = lib.create(FARCALL_FEEDBACK_INTERFACE);
  if (plugin == nullptr) {
    std::fprintf(stderr, "tlhost: the library created no feedback plug-in\n");
    return 1;
  }
  auto* service = static_cast<IFarcallPlugin*>(plugin);
  service->SetSettingsCallback(&modules);

  // Signals are taken through a signalfd, so every thread blocks them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  const platform::UniqueFd signalFd(signalfd(-1, &signals, SFD_CLOEXEC));
  int endedPipe[2] = {-1, -1};
  const bool piped = pipe2(endedPipe, O_CLOEXEC) == 0;
  const platform::UniqueFd endedRead(endedPipe[0]);
  const platform::UniqueFd endedWrite(endedPipe[1]);
  const bool timed = !o.virtualClock && o.forSeconds > 0;
  const platform::UniqueFd deadlineFd(timed ? ArmDeadline(o.forSeconds, o.timeScale) : -1);
  if (signalFd.get() < 0 || !piped || (timed && deadlineFd.get() < 0)) {
    std::perror("tlhost");
    lib.dispose(plugin);
    return 1;
  }

  // The service's end wakes the waits through the pipe, whose byte is never read. The stop loop
  // reads the flag as well, so that it asks no further stop of a service that has ended.
  std::atomic<bool> serviceEnded{false};
  std::thread serviceThread([&] {
    service->StartService();
    serviceEnded = true;
    const char byte = 1;
    while (write(endedWrite.get(), &byte, 1) < 0 && errno == EINTR) {
    }
  });
  // Under systemd (Type=notify): the service runs. A no-op elsewhere. Unsaid, the manager would
  // time the start out with nothing in the log to say why.
  if (const int rc = tl::NotifyServiceManager("READY=1"); rc < 0) {
    Warn(std::string("cannot tell the service manager that the service runs: ") + std::strerror(-rc));
  }

  // On the virtual clock the library says when it reached the end of --for; on the other clocks
  // the end is a real-time deadline, a timer among the descriptors. The wait has no timeout of its
  // own: an idle host wakes only for a signal, the service's end or the end of --for.
  const char* why = nullptr;
  int rc = 0;
  while (why == nullptr) {
    // An absent descriptor (-1) is passed over by poll.
    pollfd fds[4] = {{signalFd.get(), POLLIN, 0}, {endedRead.get(), POLLIN, 0},
                     {horizonFd, POLLIN, 0}, {deadlineFd.get(), POLLIN, 0}};
    const int ready = poll(fds, 4, -1);
    if (ready < 0 && errno != EINTR) {
      std::perror("tlhost");
      why = "a failed wait";
      rc = 1;
    } else if (ready > 0 && (fds[0].revents & POLLIN)) {
      signalfd_siginfo info{};
      const bool read_ =
          read(signalFd.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info);
      if (read_ && info.ssi_signo == SIGHUP) {
        // logrotate has moved the log away: a file sink starts anew at its path.
        tl::ReopenLogFiles();
        continue;
      }
      why = "signal";
    } else if (ready > 0 && (fds[3].revents & POLLIN)) {
      why = "end of --for";
    } else if (ready > 0 && horizonFd >= 0 && (fds[2].revents & POLLIN)) {
      why = "end of --for";
    } else if (ready > 0 && horizonFd >= 0 && (fds[2].revents & (POLLHUP | POLLERR))) {
      // The clock hangs up its descriptor when it cannot write the line.
      std::fprintf(stderr, "tlhost: the module could not report the end of --for\n");
      why = "end of --for, unreported";
      rc = 1;
    } else if (ready > 0 && (fds[1].revents & POLLIN)) {
      const tlhost::ServiceEnd end = EndTheModuleGave(relay, progress);
      if (end.kind == tl::LogEvent::kStartRefused) {
        std::fprintf(stderr, "tlhost: %s\n", end.message.c_str());
        why = "start refused";
        rc = 1;
      } else if (end.kind == tl::LogEvent::kDisabled) {
        // Switched off by its configuration, the service is where its administrator wants it:
        // a success, so that a restart policy leaves it stopped.
        Warn("the service is disabled by <ServiceDisable> in " + tlhost::DataDirectoryInForce() +
             platform::WideToName(farcall::kConfigurationFileName) +
             "; set it to false there and start the service again to enable it");
        why = "the service is disabled";
      } else {
        std::fprintf(stderr, "tlhost: the service ended by itself%s; see the module's log\n",
                     o.forSeconds > 0 ? " before the end of --for" : "");
        why = "the service ended by itself";
        rc = 1;
      }
    }
  }
  std::fprintf(stderr, "tlhost: stopping (%s)\n", why);
  tl::NotifyServiceManager("STOPPING=1");

  // A stop before StartService has been called does nothing, and on a signal in tlhost's first
  // moments the service thread may not have called it yet: waiting then would leave tlhost hung
  // with its signals blocked. So the stop is repeated, less and less often, until the service
  // has ended.
  service->StopService();
  pollfd endedFd{endedRead.get(), POLLIN, 0};
  for (int waitMs = 200;;) {
    const int state = poll(&endedFd, 1, waitMs);
    if (state > 0 || (state < 0 && errno != EINTR) || serviceEnded.load()) break;
    if (state == 0) {
      service->StopService();
      waitMs = std::min(waitMs * 2, 5000);
    }
  }
  serviceThread.join();
  service->ClearSettingsCallback();
  lib.dispose(plugin);
  return rc;
}

// Where the module keeps its queue, by the library's own rule for its data directory.
std::string OutboundDirectory() {
  return tlhost::DataDirectoryInForce() + platform::WideToName(farcall::kOutboundDirectoryName);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (const int rc = ParseArguments(argc, argv, o); rc != 0) {
    if (WantsStatusJson(argc, argv)) {
      std::printf("{\"error\": {\"reason\": %s}}\n", tlhost::JsonString(lastUsageError).c_str());
    }
    return rc;
  }

  // The clock's end of --for: the write end belongs to the module's clock, which hangs it up
  // when it cannot write; tlhost keeps the read end.
  platform::UniqueFd horizon;
  if (o.command == "run") {
    if (o.virtualClock) {
      int ends[2];
      if (pipe2(ends, O_CLOEXEC) != 0) {
        std::perror("tlhost");
        return 1;
      }
      horizon.Reset(ends[0]);
      setenv("TL_CLOCK", "virtual", 1);
      setenv("TL_CLOCK_HORIZON", std::to_string(o.forSeconds).c_str(), 1);
      setenv("TL_CLOCK_NOTIFY_FD", std::to_string(ends[1]).c_str(), 1);
    } else if (o.timeScale > 0) {
      setenv("TL_CLOCK", ("scaled:" + tlhost::FormatTimeScale(o.timeScale)).c_str(), 1);
    }
  }
  for (const auto& [name, value] : o.environment) setenv(name, value.c_str(), 1);
  if (o.command == "discard-queue") return tlhost::DiscardQueue(tlhost::DataDirectoryInForce());
  if (o.command == "run") {
    for (const std::string& problem : {tlhost::ServerSettingsProblem(),
                                       tlhost::RehearsalProblem(o.virtualClock || o.timeScale > 0)}) {
      if (!problem.empty()) return UsageError(problem);
    }
  }

  // run: the module logs to a pipe that tlhost reads for its progress lines and summary, and
  // passes on to where TL_LOG (or --log) asked; without either, only what went wrong is shown.
  tlhost::RunProgress progress(stderr, o.quiet);
  tlhost::LogRelay relay;
  if (o.command == "run") {
    const char* raw = std::getenv("TL_LOG");
    std::string error;
    if (!relay.Start(raw != nullptr ? raw : "", &progress, error)) {
      std::fprintf(stderr, "tlhost: %s\n", error.c_str());
      return 1;
    }
    setenv("TL_LOG", relay.SinkPath().c_str(), 1);
  }
  const auto began = std::chrono::steady_clock::now();

  Library lib;
  if (!lib.Load(o.library)) {
    if (o.command == "status" && o.json) {
      std::printf("{\"error\": {\"reason\": %s}}\n",
                  tlhost::JsonString("cannot load the library " + o.library).c_str());
    }
    return 1;
  }
  int rc = 0;
  if (o.command == "list") rc = CommandList(lib);
  else if (o.command == "status") rc = CommandStatus(lib, o);
  else rc = CommandRun(lib, o, horizon.get(), relay, progress);
  if (o.command == "run") {
    relay.Finish();
    size_t queued = 0;
    uint64_t bytes = 0;
    tlhost::CountQueuedReports(OutboundDirectory(), queued, bytes);
    progress.PrintSummary(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count(), queued,
        bytes);
  }
  return rc;
}
