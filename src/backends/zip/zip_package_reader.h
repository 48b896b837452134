#pragma once
// The package-file reader over the app package, a zip archive whose entries under
// `assetsPrefix` form the streaming-assets folder.
//   backends::ZipPackageReader package("/opt/quillfen/quillfen.apk.zip");
//   package.Initialise();

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "platform/package_reader.h"

namespace quillfen::backends {

class ZipPackageReader : public PackageReader {
 public:
  explicit ZipPackageReader(std::filesystem::path packageFile,
                            std::string assetsPrefix = "assets/");
  ~ZipPackageReader() override;

  void Initialise() override;
  bool Exists(std::string_view path) const override;
  std::unique_ptr<PackageStream> Open(std::string_view path) override;

  struct Archive;

 private:
  std::filesystem::path packageFile_;
  std::string assetsPrefix_;
  std::shared_ptr<Archive> CurrentArchive() const;

  mutable std::mutex archiveMutex_;
  std::shared_ptr<Archive> archive_;  // shared with open streams, which may outlive a re-Initialise
};

}  // namespace quillfen::backends
