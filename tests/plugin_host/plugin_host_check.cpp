// Loads libfarcall.so like the suite's host service and checks the plug-in contract. Exits 0 when
// every check holds; prints each failure.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <thread>

#include "farcall/plugin.h"

namespace {

int g_failures = 0;

// Records a failure and carries on, so one run reports them all. Callers must therefore guard for
// themselves whatever a failed check would make unusable.
void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "FAILED: %s\n", what);
    ++g_failures;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: plugin_host_check LIBRARY\n");
    return 2;
  }
  char root[] = "/tmp/farcall-host-XXXXXX";
  if (mkdtemp(root) == nullptr) return 2;
  int horizon[2];
  if (pipe2(horizon, O_CLOEXEC) != 0) return 2;
  // A virtual clock that stops at 2 simulated days: the service then waits for StopService.
  setenv("TL_PROGRAMDATA", root, 1);
  // Nothing listens there: the first report's post fails at once, and nothing leaves the machine.
  setenv("TL_FEEDBACK_URL", "https://127.0.0.1:9", 1);
  setenv("TL_FEEDBACK_FALLBACK_URL", "https://127.0.0.1:9", 1);
  setenv("TL_CLOCK", "virtual", 1);
  setenv("TL_CLOCK_HORIZON", "172800", 1);
  setenv("TL_CLOCK_NOTIFY_FD", std::to_string(horizon[1]).c_str(), 1);
  setenv("TL_LOG", (std::string(root) + "/module.log").c_str(), 1);

  void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    std::fprintf(stderr, "dlopen: %s\n", dlerror());
    return 1;
  }
  auto getInterfaces = reinterpret_cast<GetAvailableInterfacesFn>(dlsym(lib, "GetAvailableInterfaces"));
  auto create = reinterpret_cast<CreatePluginFn>(dlsym(lib, "CreatePlugin"));
  auto dispose = reinterpret_cast<DisposePluginFn>(dlsym(lib, "DisposePlugin"));
  Check(getInterfaces && create && dispose, "the three entry points resolve by their C names");
  if (!(getInterfaces && create && dispose)) return 1;

  const PluginInterfaceList list = getInterfaces();
  Check(list.count == 2, "two interfaces");
  Check(list.count == 2 && std::strcmp(list.entries[0].identifier, FARCALL_FEEDBACK_INTERFACE) == 0 &&
            list.entries[0].version == 1,
        "feedback interface first, version 1");
  Check(getInterfaces().entries == list.entries, "same table on every call");
  Check(create("com.orvane.tessalink.service.customer.feedback2") == nullptr, "longer identifier refused");

  Plugin* plugin = create(FARCALL_FEEDBACK_INTERFACE);
  Check(plugin != nullptr, "feedback plug-in created");
  if (plugin == nullptr) return 1;
  Check(plugin->IsInterfaceSupported(FARCALL_FEEDBACK_INTERFACE, 1), "slot 0 through the table");
  auto* service = static_cast<IFarcallPlugin*>(plugin);
  Check(service->GetServiceState() == -1, "not running before StartService");
  Check(service->SetSettingsCallback(nullptr) == -6, "null settings callback refused");

  std::promise<void> returned;
  std::future<void> serviceReturned = returned.get_future();
  std::thread thread([&] {
    service->StartService();
    returned.set_value();
  });
  pollfd pfd{horizon[0], POLLIN, 0};
  Check(poll(&pfd, 1, 30000) == 1, "the service reaches the end of its simulated time");
  Check(service->GetServiceState() == 0, "running while StartService runs");
  Check(service->StopService() == 0, "StopService answers 0");
  // Bounded: a stop that does not end the service fails the check at once, said so.
  if (serviceReturned.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    std::fprintf(stderr, "FAILED: StartService did not return within 30 s of StopService\n");
    std::fflush(nullptr);
    std::_Exit(1);
  }
  thread.join();
  Check(service->GetServiceState() == -1, "not running after StartService returned");
  Check(dispose(plugin), "DisposePlugin answers true");
  Check(dispose(nullptr), "DisposePlugin of null answers true");
  dlclose(lib);

  std::string cleanup = std::string("rm -rf '") + root + "'";
  if (std::system(cleanup.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", root);
  if (g_failures == 0) std::printf("plugin host: all checks passed\n");
  return g_failures == 0 ? 0 : 1;
}
