#include "hostservices/systemd_library.h"

#include <dlfcn.h>
#include <sys/uio.h>
// The plain sd_journal_sendv, not the macro that adds this file's position.
#define SD_JOURNAL_SUPPRESS_LOCATION
#include <systemd/sd-daemon.h>
#include <systemd/sd-journal.h>

#include <cerrno>
#include <cstdlib>

namespace tl {
namespace {

struct Systemd {
  decltype(&sd_journal_sendv) journalSendv = nullptr;
  decltype(&sd_notify) notify = nullptr;
};

const Systemd& Loaded() {
  static const Systemd systemd = [] {
    Systemd s;
    // Kept for the life of the process: a record may be sent from any thread at any time.
    void* handle = dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return s;
    s.journalSendv = reinterpret_cast<decltype(&sd_journal_sendv)>(dlsym(handle, "sd_journal_sendv"));
    s.notify = reinterpret_cast<decltype(&sd_notify)>(dlsym(handle, "sd_notify"));
    return s;
  }();
  return systemd;
}

}  // namespace

int JournalSendv(const iovec* fields, int count) {
  const Systemd& systemd = Loaded();
  return systemd.journalSendv != nullptr ? systemd.journalSendv(fields, count) : -ELIBACC;
}

int NotifyServiceManager(const char* state) {
  if (std::getenv("NOTIFY_SOCKET") == nullptr) return 0;
  const Systemd& systemd = Loaded();
  return systemd.notify != nullptr ? systemd.notify(0, state) : -ELIBACC;
}

}  // namespace tl
