#include "backends/zip/zip_package_reader.h"

#include <zip.h>

#include <mutex>
#include <stdexcept>
#include <unordered_map>

#include "platform/ascii.h"

namespace quillfen::backends {

namespace {

struct Entry {
  zip_uint64_t index;
  std::int64_t length;
};

}  // namespace

// libzip allows one thread per archive at a time, so every call on `zip` holds `mutex`.
struct ZipPackageReader::Archive {
  std::mutex mutex;
  zip_t* zip = nullptr;
  std::unordered_map<std::string, Entry> entries;  // lower-case name -> entry; fixed once built

  ~Archive() {
    if (zip != nullptr) zip_discard(zip);
  }
};

namespace {

class ZipStream : public PackageStream {
 public:
  ZipStream(std::shared_ptr<ZipPackageReader::Archive> archive, zip_file_t* file,
            std::int64_t length)
      : archive_(std::move(archive)), file_(file), length_(length) {}
  ~ZipStream() override {
    std::lock_guard lock(archive_->mutex);
    zip_fclose(file_);
  }

  std::int64_t Length() const override { return length_; }

  std::size_t Read(char* buffer, std::size_t size) override {
    std::lock_guard lock(archive_->mutex);
    const zip_int64_t n = zip_fread(file_, buffer, size);
    if (n < 0) Fail();
    position_ += n;
    // The entry's CRC is checked when its end is read. Reaching the end here, before these
    // last bytes are handed out, means a corrupt entry never reaches its reader whole.
    if (n > 0 && position_ >= length_) {
      char probe;
      if (zip_fread(file_, &probe, 1) != 0) Fail();
    }
    return static_cast<std::size_t>(n);
  }

 private:
  [[noreturn]] void Fail() {
    // The open entry holds the failure (a CRC mismatch of a corrupt entry, for example).
    throw std::runtime_error(std::string("Could not read from the app package: ") +
                             zip_file_strerror(file_));
  }

  std::shared_ptr<ZipPackageReader::Archive> archive_;
  zip_file_t* file_;
  std::int64_t length_;
  std::int64_t position_ = 0;
};

}  // namespace

ZipPackageReader::ZipPackageReader(std::filesystem::path packageFile, std::string assetsPrefix)
    : packageFile_(std::move(packageFile)), assetsPrefix_(std::move(assetsPrefix)) {}

ZipPackageReader::~ZipPackageReader() = default;

std::shared_ptr<ZipPackageReader::Archive> ZipPackageReader::CurrentArchive() const {
  std::lock_guard lock(archiveMutex_);
  return archive_;
}

void ZipPackageReader::Initialise() {
  int error = 0;
  zip_t* zip = zip_open(packageFile_.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (zip == nullptr) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, error);
    std::string message =
        "Could not open the app package " + packageFile_.string() + ": " + zip_error_strerror(&ze);
    zip_error_fini(&ze);
    throw std::runtime_error(message);
  }
  auto archive = std::make_shared<Archive>();
  archive->zip = zip;
  const zip_int64_t count = zip_get_num_entries(zip, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(zip, static_cast<zip_uint64_t>(i), 0, &stat) != 0) continue;
    if ((stat.valid & ZIP_STAT_NAME) == 0 || (stat.valid & ZIP_STAT_SIZE) == 0) continue;
    std::string_view name(stat.name);
    if (!name.starts_with(assetsPrefix_) || name.ends_with('/')) continue;
    name.remove_prefix(assetsPrefix_.size());
    if (name.empty()) continue;
    // The first of two names that differ only in letter case wins, as the index is built.
    archive->entries.emplace(ToAsciiLower(name), Entry{static_cast<zip_uint64_t>(i),
                                                       static_cast<std::int64_t>(stat.size)});
  }
  std::lock_guard lock(archiveMutex_);
  archive_ = std::move(archive);
}

bool ZipPackageReader::Exists(std::string_view path) const {
  auto archive = CurrentArchive();
  if (archive == nullptr || path.empty()) return false;
  return archive->entries.contains(ToAsciiLower(path));
}

std::unique_ptr<PackageStream> ZipPackageReader::Open(std::string_view path) {
  auto archive = CurrentArchive();
  if (archive == nullptr) throw std::runtime_error("The app package has not been initialised.");
  const auto found =
      path.empty() ? archive->entries.end() : archive->entries.find(ToAsciiLower(path));
  if (found == archive->entries.end()) {
    throw std::runtime_error("Could not find file '" + std::string(path) + "' in the app package.");
  }
  zip_file_t* file;
  {
    std::lock_guard lock(archive->mutex);
    file = zip_fopen_index(archive->zip, found->second.index, 0);
    if (file == nullptr) {
      throw std::runtime_error(std::string("Could not open a file in the app package: ") +
                               zip_strerror(archive->zip));
    }
  }
  return std::make_unique<ZipStream>(archive, file, found->second.length);
}

}  // namespace quillfen::backends
