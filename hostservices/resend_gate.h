// Whether a request whose first try broke may go once more on a fresh connection: only when the
// server cannot have its whole body. The answer comes from the request's socket as it is at the
// moment of asking (or as it was when it closed: nothing moves on a closed socket), never from a
// flag kept from an earlier look. Whatever is uncertain (the socket never read, every byte of the
// body possibly gone out) answers no: the report then waits for a later post.
//
// Thread rule: used on the thread that runs the request.
#ifndef HOSTSERVICES_RESEND_GATE_H
#define HOSTSERVICES_RESEND_GATE_H

#include <cstdint>
#include <optional>

#include "hostservices/acknowledgement_probe.h"

namespace tl {

class ResendGate {
 public:
  // A new request with a body of `bodySize` bytes; no try made yet.
  void Reset(uint64_t bodySize);
  // The first try goes out; `socketNow` is its connection's state at that moment (unread when
  // it cannot be told: what was written before the try then counts as the try's own).
  void FirstTryGoes(const SocketAcknowledgement& socketNow);
  // The request's socket, read as it closes.
  void SocketClosed(const SocketAcknowledgement& last);
  // Whether a second try may go now: this is the first try's end, nothing of an answer came, and
  // fewer bytes than the body left through the socket during the try, so the server cannot have
  // all of it. `socketNow` is the request's socket now (unread when it is gone: its state at its
  // close counts).
  bool AllowsSecondTry(bool answerSeen, const SocketAcknowledgement& socketNow) const;
  void SecondTryGoes() { tries_ = 2; }
  int Tries() const { return tries_; }

 private:
  uint64_t bodySize_ = 0;
  int tries_ = 0;
  uint64_t writtenBefore_ = 0;  // bytes written to the socket before the first try
  std::optional<SocketAcknowledgement> atClose_;
};

}  // namespace tl

#endif
