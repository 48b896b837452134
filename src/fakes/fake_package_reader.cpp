/*
 * Serves package files from a map keyed by lower-case path, with one mutex guarding the map, the
 * open log and the initialised flag. Open hands each caller a stream with its own copy of the
 * content and failure limit, so later changes do not reach streams already open.
 */
#include "fakes/fake_package_reader.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "platform/ascii.h"

namespace quillfen::fakes {

namespace {

class FakeStream : public PackageStream {
 public:
  FakeStream(std::string content, std::size_t failAfter)
      : content_(std::move(content)), failAfter_(failAfter) {}
  std::int64_t Length() const override { return static_cast<std::int64_t>(content_.size()); }
  std::size_t Read(char* buffer, std::size_t size) override {
    // With 10 bytes and a limit of 4, a read of 8 returns 4 and the next one throws. A limit above
    // the content size is never reached, so reads at the end return 0.
    if (position_ >= failAfter_) throw IoError("Simulated read failure.");
    const std::size_t n = std::min({size, content_.size() - position_, failAfter_ - position_});
    std::memcpy(buffer, content_.data() + position_, n);
    position_ += n;
    return n;
  }

 private:
  std::string content_;
  std::size_t failAfter_;
  std::size_t position_ = 0;
};

}  // namespace

void FakePackageReader::Add(std::string path, std::string content) {
  std::lock_guard lock(mutex_);
  // Adding a path again replaces the whole entry, including a failure limit set earlier.
  files_[ToAsciiLower(path)] = File{std::move(content)};
}

void FakePackageReader::FailReadsAfter(std::string path, std::size_t bytes) {
  std::lock_guard lock(mutex_);
  // Throws std::out_of_range unless the file was added first.
  files_.at(ToAsciiLower(path)).failAfter = bytes;
}

void FakePackageReader::Initialise() {
  std::lock_guard lock(mutex_);
  initialised_ = true;
}

bool FakePackageReader::Exists(std::string_view path) const {
  std::lock_guard lock(mutex_);
  return !path.empty() && files_.contains(ToAsciiLower(path));
}

std::unique_ptr<PackageStream> FakePackageReader::Open(std::string_view path) {
  std::lock_guard lock(mutex_);
  // Logged before the lookup and in the caller's spelling, so failed opens show up too.
  opened_.emplace_back(path);
  const auto found = path.empty() ? files_.end() : files_.find(ToAsciiLower(path));
  if (found == files_.end()) throw IoError("No such file in the package: " + std::string(path));
  return std::make_unique<FakeStream>(found->second.content, found->second.failAfter);
}

bool FakePackageReader::initialised() const {
  std::lock_guard lock(mutex_);
  return initialised_;
}

std::vector<std::string> FakePackageReader::Opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

}  // namespace quillfen::fakes
