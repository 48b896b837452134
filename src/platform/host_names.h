#pragma once
// The host-name query of the platform: the device's own name resolved to its addresses.
//   for (const auto& a : hostNames.ResolveOwnHostName()) if (a.family == AddressFamily::IPv4) ...

#include <string>
#include <vector>

namespace quillfen {

enum class AddressFamily { IPv4, IPv6 };

struct ResolvedAddress {
  AddressFamily family;
  std::string text;  // dotted or colon form
  bool operator==(const ResolvedAddress&) const = default;
};

class HostNameResolver {
 public:
  virtual ~HostNameResolver() = default;
  // In the resolver's order; empty when the name does not resolve.
  virtual std::vector<ResolvedAddress> ResolveOwnHostName() = 0;
};

}  // namespace quillfen
