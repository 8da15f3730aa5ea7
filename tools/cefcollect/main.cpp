// cefcollect: a local HTTPS feedback receiver for tests and demonstrations.
#include <signal.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "farcall/version.h"
#include "tools/cefcollect/collect_server.h"
#include "tools/cefdump/quiet_reader_log.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--help" || std::string(argv[i]) == "-h") {
      std::cout << cefcollect::Usage();
      return 0;
    }
    if (std::string(argv[i]) == "--version") {
      std::cout << "cefcollect " FARCALL_BUILD_VERSION "\n" FARCALL_VERSION_NOTES;
      return 0;
    }
    if (std::string(argv[i]) == "--list-options") {
      for (const std::string& flag : cefcollect::CollectFlags()) std::cout << flag << "\n";
      return 0;
    }
  }
  cefcollect::CollectOptions options;
  std::string error;
  if (!cefcollect::ParseCollectArgs(argc - 1, argv + 1, options, error)) {
    std::cerr << "cefcollect: " << error << "\n" << cefcollect::Usage();
    return 2;
  }
  // The server's threads inherit the blocked set; only sigwait below sees these signals.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // A sender that goes away in the middle of an answer is an error of that write, not the end.
  signal(SIGPIPE, SIG_IGN);

  // --decode says why a report is not valid in its own lines.
  cefjson::QuietReaderLog();
  cefcollect::CollectServer server(options, std::cout);
  if (!server.Start(error)) {
    std::cerr << "cefcollect: " << error << "\n";
    return 1;
  }
  std::cout << "cefcollect: listening on https://" << cefcollect::HostPort(options.bindAddress, server.Port())
            << std::endl;
  int signal = 0;
  sigwait(&stopSignals, &signal);
  server.Stop();
  std::cout << "cefcollect: " << server.Posts() << " posts received" << std::endl;
  return 0;
}
