#include "host_port.h"

#include <cstdlib>

namespace owtool {

std::string ParseHostPort(const std::string& text, std::optional<int> defaultPort, HostPort* address) {
  HostPort parsed;
  const std::string form = defaultPort ? "HOST[:PORT]" : "HOST:PORT";
  std::optional<std::string> portText;
  if (!text.empty() && text[0] == '[') {
    const std::size_t close = text.find(']');
    const std::string rest = close == std::string::npos ? std::string() : text.substr(close + 1);
    if (close == std::string::npos || (!rest.empty() && rest[0] != ':') || (rest.empty() && !defaultPort)) {
      return "the address " + text + " is not [IPV6]" + (defaultPort ? "[:PORT]" : ":PORT");
    }
    parsed.host = text.substr(1, close - 1);
    if (!rest.empty()) portText = rest.substr(1);
  } else {
    const std::size_t colon = text.rfind(':');
    // More than one colon and no brackets: an IPv6 address, which can carry a
    // port only in brackets.
    const bool bareIpv6 = colon != std::string::npos && text.find(':') != colon;
    if (colon == std::string::npos || (bareIpv6 && defaultPort)) {
      if (!defaultPort) return "the address " + text + " has no port (" + form + ")";
      parsed.host = text;
    } else if (bareIpv6) {
      return "the IPv6 address in " + text + " needs brackets: [IPV6]:PORT";
    } else {
      parsed.host = text.substr(0, colon);
      portText = text.substr(colon + 1);
    }
  }
  if (parsed.host.empty()) return "the address " + text + " has no host (" + form + ")";
  if (!portText) {
    parsed.port = *defaultPort;
  } else if (portText->empty() || portText->size() > 5 ||
             portText->find_first_not_of("0123456789") != std::string::npos || std::atoi(portText->c_str()) > 65535) {
    return "the port in " + text + " is not a number from 0 to 65535";
  } else {
    parsed.port = std::atoi(portText->c_str());
  }
  *address = parsed;
  return "";
}

std::string HostPortText(const HostPort& address) {
  const bool ipv6 = address.host.find(':') != std::string::npos;
  return (ipv6 ? "[" + address.host + "]" : address.host) + ":" + std::to_string(address.port);
}

}  // namespace owtool
