#include "hostservices/resend_gate.h"

namespace tl {

void ResendGate::Reset(uint64_t bodySize) {
  bodySize_ = bodySize;
  tries_ = 0;
  writtenBefore_ = 0;
  atClose_.reset();
}

void ResendGate::FirstTryGoes(const SocketAcknowledgement& socketNow) {
  tries_ = 1;
  writtenBefore_ = socketNow.read ? socketNow.Written() : 0;
  atClose_.reset();
}

void ResendGate::SocketClosed(const SocketAcknowledgement& last) {
  if (last.read) atClose_ = last;
}

bool ResendGate::AllowsSecondTry(bool answerSeen, const SocketAcknowledgement& socketNow) const {
  if (tries_ != 1 || answerSeen) return false;
  const SocketAcknowledgement& state = socketNow.read || !atClose_ ? socketNow : *atClose_;
  if (!state.read) return false;
  // The socket carries the request's head and the body, in TLS records no smaller than their
  // text: fewer bytes written than the body alone means part of the body never left.
  const uint64_t written = state.Written();
  const uint64_t duringTry = written > writtenBefore_ ? written - writtenBefore_ : 0;
  return duringTry < bodySize_;
}

}  // namespace tl
