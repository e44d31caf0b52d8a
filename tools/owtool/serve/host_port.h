// Network addresses as people write them: HOST:PORT, [IPV6]:PORT, and where a
// default port stands for a missing one, HOST, [IPV6] or a bare IPv6 address.
// The metrics server's listen address and the MQTT broker's are read, and
// written back in messages, by these alone.
#ifndef OWTOOL_HOST_PORT_H
#define OWTOOL_HOST_PORT_H

#include <optional>
#include <string>

namespace owtool {

struct HostPort {
  std::string host;  // without brackets, also for IPv6
  int port = 0;
};

// Reads text into its host (brackets taken off) and port (0..65535). Without
// defaultPort the port must be given, and an IPv6 address needs its brackets.
// Empty on success, with *address set; otherwise what is wrong with the
// address, and *address is left as it was.
std::string ParseHostPort(const std::string& text, std::optional<int> defaultPort, HostPort* address);

// The address as people write it: "broker.lan:1883", "[::1]:1883".
std::string HostPortText(const HostPort& address);

}  // namespace owtool

#endif
