// A datagram socket at a system path (the journal's /run/systemd/journal/socket, syslog's
// /dev/log) that only one child process sees: the child gets a mount namespace of its own with an
// empty tmpfs over the socket's system directory, so the real libraries' own sending code runs
// unchanged and nothing outside the child is touched. A private /dev holds only fd/ besides.
#ifndef TESTS_SUPPORT_PRIVATE_SOCKET_H
#define TESTS_SUPPORT_PRIVATE_SOCKET_H

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// Runs `send` in a child whose `directory` (a system directory such as "/run" or "/dev") is a
// private tmpfs with a datagram socket bound at `socketPath` below it, and answers the datagrams
// the socket received, in order. Nullopt when the machine gives the child no mount namespace.
std::optional<std::vector<std::string>> DatagramsSentTo(const std::string& directory,
                                                        const std::string& socketPath,
                                                        const std::function<void()>& send);

// The fields of one datagram of the journal's native protocol ("NAME=value\n", or the name, a
// line feed, a 64-bit little-endian length and the value for a value with line feeds).
std::map<std::string, std::string> JournalDatagramFields(const std::string& datagram);

}  // namespace testsupport

#endif
