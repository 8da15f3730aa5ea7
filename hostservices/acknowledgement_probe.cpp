/*
 * Asks the kernel two questions about a TCP socket and fills in the answer only when both succeed,
 * so no half reading gets out.
 */
#include "hostservices/acknowledgement_probe.h"

#include <linux/sockios.h>
#include <netinet/in.h>
#include <linux/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstddef>

namespace tl {

SocketAcknowledgement ProbeAcknowledgement(int fd) {
  SocketAcknowledgement state;
  if (fd < 0) return state;
  tcp_info info{};
  socklen_t length = sizeof info;
  int unacknowledged = 0;
  // A kernel may fill less of tcp_info, so the returned length must reach past tcpi_bytes_acked.
  if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
      length < offsetof(tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked ||
      ioctl(fd, SIOCOUTQ, &unacknowledged) != 0 || unacknowledged < 0) {
    return state;
  }
  state.read = true;
  state.acknowledged = info.tcpi_bytes_acked;
  state.unacknowledged = static_cast<uint64_t>(unacknowledged);
  return state;
}

}  // namespace tl
