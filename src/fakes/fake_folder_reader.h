#pragma once
// Folders in memory: files added under a root by the test, names matched exactly, every Open
// recorded.
//   fakes::FakeFolderReader folders; folders.Add("/www", "index.html", "<html>");

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/folder_reader.h"

namespace quillfen::fakes {

class FakeFolderReader : public FolderReader {
 public:
  void Add(std::string root, std::string path, std::string content,
           std::chrono::system_clock::time_point lastWrite = {});
  std::unique_ptr<FolderFile> Open(std::string_view root, std::string_view path) override;
  std::vector<std::string> Opened() const;  // "root|path" as asked, in order

 private:
  struct File {
    std::string content;
    std::chrono::system_clock::time_point lastWrite;
  };
  mutable std::mutex mutex_;  // the server thread opens while the test thread adds
  std::map<std::pair<std::string, std::string>, File> files_;
  std::vector<std::string> opened_;
};

}  // namespace quillfen::fakes
