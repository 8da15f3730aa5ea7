// What the peer of a TCP socket has acknowledged, read from the kernel at the moment of asking:
// the one source for every decision about what a server has. Nothing here is cached.
#ifndef HOSTSERVICES_ACKNOWLEDGEMENT_PROBE_H
#define HOSTSERVICES_ACKNOWLEDGEMENT_PROBE_H

#include <cstdint>

namespace tl {

struct SocketAcknowledgement {
  bool read = false;              // the kernel answered both questions
  uint64_t acknowledged = 0;      // bytes the peer acknowledged (TCP_INFO's tcpi_bytes_acked)
  uint64_t unacknowledged = 0;    // bytes written and not acknowledged yet, unsent ones included
                                  // (SIOCOUTQ)
  // Every byte written to the socket so far (a FIN counts as one).
  uint64_t Written() const { return acknowledged + unacknowledged; }
};

// The state of `fd` now; `read` false when it is no TCP socket or the kernel cannot tell.
SocketAcknowledgement ProbeAcknowledgement(int fd);

}  // namespace tl

#endif
