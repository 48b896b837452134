/*
 * Serves file content from a map keyed by root and path, and gives each opener its own reader over
 * a copy of that content. Because of the copy, replacing a file later does not disturb readers
 * already open.
 */
#include "fakes/fake_folder_reader.h"

#include <algorithm>

namespace quillfen::fakes {

namespace {

class MemoryFile : public FolderFile {
 public:
  MemoryFile(std::string content, std::chrono::system_clock::time_point lastWrite)
      : content_(std::move(content)), lastWrite_(lastWrite) {}
  std::int64_t Length() const override { return static_cast<std::int64_t>(content_.size()); }
  std::chrono::system_clock::time_point LastWriteTime() const override { return lastWrite_; }
  std::size_t Read(char* buffer, std::size_t size) override {
    // position_ never passes the content size, so the subtraction cannot wrap. Ten bytes read
    // through a buffer of 4 come as 4, 4, 2 and then 0.
    const std::size_t n = std::min(size, content_.size() - position_);
    std::copy_n(content_.data() + position_, n, buffer);
    position_ += n;
    return n;
  }

 private:
  std::string content_;
  std::chrono::system_clock::time_point lastWrite_;
  std::size_t position_ = 0;
};

}  // namespace

void FakeFolderReader::Add(std::string root, std::string path, std::string content,
                           std::chrono::system_clock::time_point lastWrite) {
  std::lock_guard lock(mutex_);
  files_[{std::move(root), std::move(path)}] = File{std::move(content), lastWrite};
}

std::unique_ptr<FolderFile> FakeFolderReader::Open(std::string_view root, std::string_view path) {
  std::lock_guard lock(mutex_);
  // Recorded before the lookup, so paths that are not found are logged too.
  opened_.push_back(std::string(root) + "|" + std::string(path));
  const auto found = files_.find({std::string(root), std::string(path)});
  if (found == files_.end()) return nullptr;
  return std::make_unique<MemoryFile>(found->second.content, found->second.lastWrite);
}

std::vector<std::string> FakeFolderReader::Opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

}  // namespace quillfen::fakes
