#pragma once
// The host-name query on this machine: gethostname, then getaddrinfo of that name.
//   backends::DesktopHostNames hostNames;  LocalHTTPServer::GetLocalIPAddress(hostNames);

#include "platform/host_names.h"

namespace quillfen::backends {

class DesktopHostNames : public HostNameResolver {
 public:
  std::vector<ResolvedAddress> ResolveOwnHostName() override;
};

}  // namespace quillfen::backends
