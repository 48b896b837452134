/*
 * Looks up the machine's own host name and returns its IPv4 and IPv6 addresses as text, in the
 * order the resolver gives them. A failed query gives an empty list rather than an error.
 */
#include "backends/desktop/desktop_host_names.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include <memory>

namespace quillfen::backends {

std::vector<ResolvedAddress> DesktopHostNames::ResolveOwnHostName() {
  std::vector<ResolvedAddress> addresses;
  char host[256] = {};
  // The last byte stays zero, because gethostname need not terminate a name it had to cut.
  if (::gethostname(host, sizeof host - 1) != 0) return addresses;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type, getaddrinfo may list the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (::getaddrinfo(host, nullptr, &hints, &list) != 0) return addresses;
  const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(list, &::freeaddrinfo);
  for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    if (entry->ai_family == AF_INET) {
      const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
      if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) != nullptr)
        addresses.push_back({AddressFamily::IPv4, text});
    } else if (entry->ai_family == AF_INET6) {
      const auto* address = reinterpret_cast<const sockaddr_in6*>(entry->ai_addr);
      if (::inet_ntop(AF_INET6, &address->sin6_addr, text, sizeof text) != nullptr)
        addresses.push_back({AddressFamily::IPv6, text});
    }
  }
  return addresses;
}

}  // namespace quillfen::backends
