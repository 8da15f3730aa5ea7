#include "hostservices/resend_gate.h"

#include <gtest/gtest.h>

namespace {

tl::SocketAcknowledgement Socket(uint64_t acknowledged, uint64_t unacknowledged) {
  tl::SocketAcknowledgement s;
  s.read = true;
  s.acknowledged = acknowledged;
  s.unacknowledged = unacknowledged;
  return s;
}

// A second try only when the socket shows that part of the body never left during the first;
// every uncertain case is no.
TEST(ResendGate, ASecondTryOnlyWhenPartOfTheBodyNeverLeft) {
  constexpr uint64_t kBody = 10000;
  const tl::SocketAcknowledgement unread;
  const struct {
    const char* name;
    tl::SocketAcknowledgement atStart;  // the kept connection's earlier requests
    tl::SocketAcknowledgement now;
    bool closedFirst;                   // the socket is gone: its state at close counts
    bool answerSeen;
    bool allowed;
  } cases[] = {
      {"cut off early in the body", Socket(5000, 0), Socket(7000, 1000), false, false, true},
      {"every byte left, unacknowledged", Socket(5000, 0), Socket(5000, 10300), false, false, false},
      {"every byte left and acknowledged", Socket(5000, 0), Socket(15300, 0), false, false, false},
      {"closed while still sending", Socket(0, 0), Socket(3000, 2000), true, false, true},
      {"closed after the last byte", Socket(0, 0), Socket(300, 10100), true, false, false},
      {"part of an answer came", Socket(0, 0), Socket(100, 0), false, true, false},
      {"socket never read", unread, unread, false, false, false},
      {"first try's socket unknown", unread, Socket(100, 0), false, false, false},
  };
  for (const auto& c : cases) {
    tl::ResendGate gate;
    gate.Reset(kBody);
    gate.FirstTryGoes(c.atStart);
    bool allowed = false;
    if (c.closedFirst) {
      gate.SocketClosed(c.now);
      allowed = gate.AllowsSecondTry(c.answerSeen, unread);
    } else {
      allowed = gate.AllowsSecondTry(c.answerSeen, c.atStart.read ? c.now : unread);
    }
    EXPECT_EQ(allowed, c.allowed) << c.name;
  }
}

TEST(ResendGate, NeverAThirdTryNorOneBeforeTheFirst) {
  tl::ResendGate gate;
  gate.Reset(1000);
  EXPECT_FALSE(gate.AllowsSecondTry(false, Socket(0, 0)));
  gate.FirstTryGoes(Socket(0, 0));
  EXPECT_TRUE(gate.AllowsSecondTry(false, Socket(10, 0)));
  gate.SecondTryGoes();
  EXPECT_FALSE(gate.AllowsSecondTry(false, Socket(10, 0)));
}

}  // namespace
