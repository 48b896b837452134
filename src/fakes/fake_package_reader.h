#pragma once
// An app package in memory: files added by the test, names matched ignoring letter case,
// every Open recorded.
//   fakes::FakePackageReader package; package.Add("index.html", "<html>");

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/package_reader.h"

namespace quillfen::fakes {

class FakePackageReader : public PackageReader {
 public:
  void Add(std::string path, std::string content);
  // Reads of this file fail after `bytes` bytes.
  void FailReadsAfter(std::string path, std::size_t bytes);

  void Initialise() override;
  bool Exists(std::string_view path) const override;
  std::unique_ptr<PackageStream> Open(std::string_view path) override;

  bool initialised() const;
  std::vector<std::string> Opened() const;  // the paths as asked, in order

 private:
  struct File {
    std::string content;
    std::size_t failAfter = std::string::npos;
  };
  mutable std::mutex mutex_;  // the server thread opens while the test thread adds and reads
  std::map<std::string, File> files_;  // lower-case path -> file
  std::vector<std::string> opened_;
  bool initialised_ = false;
};

}  // namespace quillfen::fakes
