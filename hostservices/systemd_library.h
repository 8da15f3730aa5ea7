// The two calls of libsystemd that the module and tlhost make, with libsystemd loaded on the first
// one that needs it rather than by the dynamic loader at every start: it brings five libraries of
// its own, and a run that logs to a terminal, a file or syslog outside a service never calls it.
// Loaded once per process and never unloaded; safe from any thread.
#ifndef HOSTSERVICES_SYSTEMD_LIBRARY_H
#define HOSTSERVICES_SYSTEMD_LIBRARY_H

struct iovec;

namespace tl {

// sd_journal_sendv: 0 when the journal took the record, else a negative errno; -ELIBACC when
// libsystemd cannot be loaded, which a caller treats as any other failed send.
int JournalSendv(const iovec* fields, int count);

// sd_notify(0, state) where a service manager asked for notifications (NOTIFY_SOCKET set);
// elsewhere 0 without loading anything, as sd_notify answers there. -ELIBACC as above.
int NotifyServiceManager(const char* state);

}  // namespace tl

#endif
