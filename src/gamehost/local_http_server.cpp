#include "gamehost/local_http_server.h"

#include <stdexcept>

#include "engine/engine.h"

namespace quillfen {

LocalHTTPServer::LocalHTTPServer(HttpListenerFactory& listeners, PackageReader& package,
                                 FolderReader& folders, const WallClock& wallClock,
                                 std::string streamingAssetsPath)
    : listeners_(listeners),
      package_(package),
      folders_(folders),
      wallClock_(wallClock),
      streamingAssetsPath_(std::move(streamingAssetsPath)) {}

void LocalHTTPServer::StartServer() {
  StopServer();
  myServer = std::make_unique<SimpleHTTPServer>(
      GetSaveFolderPath(), port, controller, bufferSize,
      SimpleHTTPServer::Services{.log = engine().log(),
                                 .listeners = listeners_,
                                 .package = package_,
                                 .folders = folders_,
                                 .wallClock = wallClock_,
                                 .mainThread = &engine().mainThread(),
                                 .relayLog = true});
  myServer->OnJsonSerialized +=
      [](const ControllerResult& result) { return WriteJson(result.ToJsonValue()); };
  // Opening a loopback port takes no time worth sparing, and whoever shows the game must not
  // open its address unless this server holds the port.
  if (myServer->WaitUntilListening() == 0) {
    const std::string failure = myServer->ListenFailure();
    myServer.reset();
    throw std::runtime_error(failure);
  }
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

std::string LocalHTTPServer::GetLocalIPAddress(HostNameResolver& hostNames) {
  for (const auto& address : hostNames.ResolveOwnHostName()) {
    if (address.family == AddressFamily::IPv4) return address.text;
  }
  throw std::runtime_error("No network adapters with an IPv4 address in the system!");
}

}  // namespace quillfen
