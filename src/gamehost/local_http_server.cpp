#include "gamehost/local_http_server.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include <stdexcept>

#include "engine/engine.h"

namespace quillfen {

LocalHTTPServer::LocalHTTPServer(HttpListenerFactory& listeners, PackageReader& package,
                                 std::string streamingAssetsPath)
    : listeners_(listeners),
      package_(package),
      streamingAssetsPath_(std::move(streamingAssetsPath)) {}

void LocalHTTPServer::StartServer() {
  StopServer();
  myServer = std::make_unique<SimpleHTTPServer>(
      GetSaveFolderPath(), port, controller, bufferSize,
      SimpleHTTPServer::Services{engine().log(), listeners_, package_, &engine().mainThread()});
  myServer->OnJsonSerialized +=
      [](const ControllerResult& result) { return WriteJson(result.ToJsonValue()); };
}

void LocalHTTPServer::StopServer() {
  if (myServer) myServer->Stop();
}

std::string LocalHTTPServer::GetSaveFolderPath() const {
  return UseStreamingAssetsPath ? streamingAssetsPath_ : SaveFolder;
}

void LocalHTTPServer::OnAppQuit() { StopServer(); }

// A server left running would keep the port and call a controller that no longer exists.
void LocalHTTPServer::OnDestroyed() {
  StopServer();
  myServer.reset();
}

std::string LocalHTTPServer::GetLocalIPAddress() {
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) == 0) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (::getaddrinfo(host, nullptr, &hints, &list) == 0) {
      std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(list, &::freeaddrinfo);
      for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family != AF_INET) continue;
        char text[INET_ADDRSTRLEN];
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
        if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) != nullptr) return text;
      }
    }
  }
  throw std::runtime_error("No network adapters with an IPv4 address in the system!");
}

}  // namespace quillfen
