#pragma once
// A host-name query that answers the addresses the test gave it.
//   fakes::FixedHostNames hostNames{{{AddressFamily::IPv6, "::1"}, {AddressFamily::IPv4,
//   "10.0.0.2"}}};

#include <vector>

#include "platform/host_names.h"

namespace quillfen::fakes {

class FixedHostNames : public HostNameResolver {
 public:
  explicit FixedHostNames(std::vector<ResolvedAddress> addresses)
      : addresses_(std::move(addresses)) {}
  std::vector<ResolvedAddress> ResolveOwnHostName() override { return addresses_; }

 private:
  std::vector<ResolvedAddress> addresses_;
};

}  // namespace quillfen::fakes
