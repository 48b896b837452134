#pragma once
// The game scene's component that holds the local server's settings, starts the server when
// the game host asks and stops it when the app quits or the component goes.
//   auto& server = object.AddComponent<LocalHTTPServer>(listeners, package, folders, wall, assets);
//   server.port = 13579; server.controller = &host;

#include <memory>
#include <string>

#include "engine/component.h"
#include "gamehost/simple_http_server.h"
#include "platform/clocks.h"
#include "platform/folder_reader.h"
#include "platform/host_names.h"
#include "platform/http_listener.h"
#include "platform/package_reader.h"

namespace quillfen {

class LocalHTTPServer : public Component {
 public:
  // `streamingAssetsPath`: the platform's absolute path of the packaged streaming-assets
  // folder, the root when UseStreamingAssetsPath is on.
  LocalHTTPServer(HttpListenerFactory& listeners, PackageReader& package, FolderReader& folders,
                  const WallClock& wallClock, std::string streamingAssetsPath);

  int port = 0;
  std::string SaveFolder;
  bool UseStreamingAssetsPath = false;
  int bufferSize = 16;
  MethodController* controller = nullptr;
  std::unique_ptr<SimpleHTTPServer> myServer;

  // Replaces a server started before, so the port is free for the new one. Returns once the
  // server listens; throws std::runtime_error with the listener's failure ("Could not listen
  // on 127.0.0.1:13579: bind: Address already in use") when it cannot, `myServer` then empty.
  void StartServer();
  void StopServer();
  // The first IPv4 address of the device's own host name, as dotted text.
  static std::string GetLocalIPAddress(HostNameResolver& hostNames);

 protected:
  void OnAppQuit() override;
  void OnDestroyed() override;

 private:
  std::string GetSaveFolderPath() const;

  HttpListenerFactory& listeners_;
  PackageReader& package_;
  FolderReader& folders_;
  const WallClock& wallClock_;
  std::string streamingAssetsPath_;
};

}  // namespace quillfen
