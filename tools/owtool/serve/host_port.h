// Network addresses as people write them: HOST:PORT, [IPV6]:PORT, and where a
// default port stands for a missing one, HOST, [IPV6] or a bare IPv6 address.
// The metrics server's listen address and the MQTT broker's share this.
#ifndef OWTOOL_HOST_PORT_H
#define OWTOOL_HOST_PORT_H

#include <optional>
#include <string>

namespace owtool {

// Splits text into its host (brackets taken off) and port (0..65535). Without
// defaultPort the port must be given, and an IPv6 address needs its brackets.
// Empty on success; otherwise what is wrong with the address.
std::string SplitHostPort(const std::string& text, std::optional<int> defaultPort, std::string* host, int* port);

}  // namespace owtool

#endif
