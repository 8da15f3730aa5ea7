// A host that logs through syslog before, while and after the library logs there (TL_LOG=syslog),
// and after it has unloaded the library. Its own lines must keep its identity and options, and its
// syslog calls after dlclose must not reach into the unloaded library. LOG_PERROR copies every
// line the process sends to standard error, which this program reads back. Exits 0 when all holds.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "farcall/plugin.h"

namespace {

int g_failures = 0;

void Check(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stdout, "FAILED: %s\n", what.c_str());
    ++g_failures;
  }
}

std::string ReadAll(const std::string& path) {
  std::string text;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
    std::fclose(f);
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: syslog_host_check LIBRARY\n");
    return 2;
  }
  char root[] = "/tmp/farcall-syslog-host-XXXXXX";
  if (mkdtemp(root) == nullptr) return 2;
  const std::string copied = std::string(root) + "/stderr";
  const int fd = open(copied.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0 || dup2(fd, STDERR_FILENO) < 0) return 2;
  close(fd);
  setenv("TL_PROGRAMDATA", root, 1);
  setenv("TL_LOG", "syslog", 1);

  openlog("syslog-host", LOG_PERROR, LOG_LOCAL3);
  syslog(LOG_INFO, "host line before the library");
  void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    std::fprintf(stdout, "dlopen: %s\n", dlerror());
    return 1;
  }
  auto create = reinterpret_cast<CreatePluginFn>(dlsym(lib, "CreatePlugin"));
  auto dispose = reinterpret_cast<DisposePluginFn>(dlsym(lib, "DisposePlugin"));
  if (create == nullptr || dispose == nullptr) return 1;
  // Without a configuration file the status object logs a warning: a line of the module's.
  auto* status = static_cast<IComponentStatus*>(create(FARCALL_STATUS_INTERFACE));
  if (status == nullptr) return 1;
  bool enabled = false;
  status->GetComponentStatus(enabled);
  syslog(LOG_INFO, "host line while the library is loaded");
  dispose(status);
  dlclose(lib);
  syslog(LOG_INFO, "host line after the library was unloaded");

  const std::string lines = ReadAll(copied);
  for (const char* line : {"syslog-host: host line before the library\n",
                           "syslog-host: host line while the library is loaded\n",
                           "syslog-host: host line after the library was unloaded\n"}) {
    Check(lines.find(line) != std::string::npos, std::string("kept its identity: ") + line);
  }
  Check(lines.find("syslog-host: farcall: ") != std::string::npos,
        "the module's line names the module in its text");
  Check(lines.find("\nfarcall") == std::string::npos && lines.rfind("farcall", 0) != 0,
        "no line under the module's identity");
  std::string cleanup = std::string("rm -rf '") + root + "'";
  if (std::system(cleanup.c_str()) != 0) std::fprintf(stdout, "could not remove %s\n", root);
  if (g_failures != 0) std::fprintf(stdout, "standard error was:\n%s", lines.c_str());
  if (g_failures == 0) std::printf("syslog host: all checks passed\n");
  return g_failures == 0 ? 0 : 1;
}
