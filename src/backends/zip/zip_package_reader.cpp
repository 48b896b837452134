#include "backends/zip/zip_package_reader.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "backends/zip/entry_ranges.h"
#include "platform/ascii.h"

namespace quillfen::backends {

namespace {

struct Entry {
  zip_uint64_t index;
  std::int64_t length;
  std::optional<EntryRange> range;  // read with pread, without libzip
  // Set once a whole read of the range matched its CRC. The package does not change while
  // the app runs, so later reads of a checked entry skip the checksum.
  std::shared_ptr<std::atomic<bool>> checked;
};

constexpr std::size_t kInflateInput = 16 * 1024;
constexpr std::uint64_t kPage = 4096;
// Entries of at least this many pieces are read in pieces that start on pages.
constexpr std::uint64_t kAlignedPieces = 16;

// Small deflated entries (a game's pages, scripts and style sheets) are inflated once and kept:
// inflating a small page costs more than the rest of its answer. Up to this many bytes in all,
// so that memory stays bounded whatever the package holds.
constexpr std::uint64_t kKeptEntryBytes = 64 * 1024;
constexpr std::size_t kKeptBytes = 2 * 1024 * 1024;

// A raw inflate state with its input buffer, kept for the next deflated entry: setting one up
// costs more than inflating a small page.
struct Inflater {
  Inflater() {
    if (::inflateInit2(&stream, -MAX_WBITS) != Z_OK) throw std::bad_alloc();
  }
  ~Inflater() { ::inflateEnd(&stream); }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  z_stream stream{};
  unsigned char input[kInflateInput];
};

}  // namespace

// libzip allows one thread per archive at a time, so every call on `zip` holds `mutex`.
// Entries with a known range are read through `fd` with pread, which needs no lock.
struct ZipPackageReader::Archive {
  std::mutex mutex;
  zip_t* zip = nullptr;
  int fd = -1;
  std::unordered_map<std::string, Entry> entries;  // lower-case name -> entry; fixed once built
  std::mutex spareMutex;
  std::vector<std::unique_ptr<Inflater>> spare;  // at most a few: one answer at a time
  std::mutex keptMutex;
  std::unordered_map<zip_uint64_t, std::shared_ptr<const std::string>> kept;  // by entry index
  std::size_t keptBytes = 0;

  std::shared_ptr<const std::string> Kept(zip_uint64_t index) {
    std::lock_guard lock(keptMutex);
    const auto found = kept.find(index);
    return found == kept.end() ? nullptr : found->second;
  }
  void Keep(zip_uint64_t index, std::shared_ptr<const std::string> text) {
    std::lock_guard lock(keptMutex);
    if (keptBytes + text->size() > kKeptBytes) return;
    if (kept.emplace(index, text).second) keptBytes += text->size();
  }

  std::unique_ptr<Inflater> TakeInflater() {
    {
      std::lock_guard lock(spareMutex);
      if (!spare.empty()) {
        auto inflater = std::move(spare.back());
        spare.pop_back();
        // The last entry may have been left part way, its input still pending.
        ::inflateReset(&inflater->stream);
        inflater->stream.next_in = nullptr;
        inflater->stream.avail_in = 0;
        return inflater;
      }
    }
    return std::make_unique<Inflater>();
  }
  void GiveBack(std::unique_ptr<Inflater> inflater) {
    std::lock_guard lock(spareMutex);
    if (spare.size() < 4) spare.push_back(std::move(inflater));
  }

  ~Archive() {
    if (zip != nullptr) zip_discard(zip);
    if (fd >= 0) ::close(fd);
  }
};

namespace {

[[noreturn]] void FailRead(const std::string& why) {
  throw IoError("Could not read from the app package: " + why);
}

void ReadFully(int fd, std::uint64_t offset, void* buffer, std::size_t size) {
  auto* at = static_cast<char*>(buffer);
  while (size > 0) {
    const ssize_t n = ::pread(fd, at, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) FailRead(std::strerror(errno));
    if (n == 0) FailRead("it was cut short");
    at += n;
    offset += static_cast<std::uint64_t>(n);
    size -= static_cast<std::size_t>(n);
  }
}

class ZipStream : public PackageStream {
 public:
  ZipStream(std::shared_ptr<ZipPackageReader::Archive> archive, zip_file_t* file,
            std::int64_t length)
      : archive_(std::move(archive)), file_(file), length_(length) {}
  ~ZipStream() override {
    std::lock_guard lock(archive_->mutex);
    zip_fclose(file_);
  }
  ZipStream(const ZipStream&) = delete;
  ZipStream& operator=(const ZipStream&) = delete;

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
    FailRead(zip_file_strerror(file_));
  }

  std::shared_ptr<ZipPackageReader::Archive> archive_;
  zip_file_t* file_;
  std::int64_t length_;
  std::int64_t position_ = 0;
};

// An entry whose data is one contiguous range of the package file. The CRC is checked before
// the last bytes are handed out, so a corrupt entry never reaches its reader whole. It is
// reckoned with libdeflate's, which uses the processor's carry-less multiply and runs about
// three times as fast as zlib's: the first answer of each entry pays for it.
class RangeStream : public PackageStream {
 public:
  std::int64_t Length() const override { return static_cast<std::int64_t>(range_.size); }

 protected:
  RangeStream(std::shared_ptr<ZipPackageReader::Archive> archive, const Entry& entry)
      : archive_(std::move(archive)),
        range_(*entry.range),
        checked_(entry.checked),
        check_(!checked_->load(std::memory_order_acquire)) {}

  std::uint64_t Remaining() const { return range_.size - position_; }

  // Takes note of `n` bytes just placed in `buffer`.
  void Produced(const char* buffer, std::size_t n) {
    position_ += n;
    if (!check_) return;
    crc_ = ::libdeflate_crc32(crc_, buffer, n);
    if (position_ < range_.size) return;
    if (crc_ != range_.crc) FailRead("CRC error");
    checked_->store(true, std::memory_order_release);
  }

  std::shared_ptr<ZipPackageReader::Archive> archive_;
  const EntryRange range_;

 private:
  std::shared_ptr<std::atomic<bool>> checked_;
  const bool check_;
  std::uint64_t position_ = 0;
  std::uint32_t crc_ = 0;
};

// Each piece is one pread straight into the caller's buffer. An entry's data seldom starts on
// a page of the package file. For a large entry the first piece ends on a page boundary, so
// that every later full piece covers whole pages (4 pages for 16 KiB rather than 5), which the
// page cache copies out in about a tenth less time; that outweighs the one piece more. A small
// entry keeps its full pieces.
class StoredStream : public RangeStream {
 public:
  StoredStream(std::shared_ptr<ZipPackageReader::Archive> archive, const Entry& entry)
      : RangeStream(std::move(archive), entry) {}

  std::size_t Read(char* buffer, std::size_t size) override {
    const std::uint64_t at = range_.offset + (range_.size - Remaining());
    std::uint64_t limit = size;
    if (const std::uint64_t intoPage = at % kPage;
        intoPage != 0 && size > kPage && Remaining() >= kAlignedPieces * size) {
      limit = size - intoPage;
    }
    const auto want = static_cast<std::size_t>(std::min(limit, Remaining()));
    if (want == 0) return 0;
    ReadFully(archive_->fd, at, buffer, want);
    Produced(buffer, want);
    return want;
  }
};

// Inflates into the caller's buffer from compressed pieces read with pread.
class InflateStream : public RangeStream {
 public:
  InflateStream(std::shared_ptr<ZipPackageReader::Archive> archive, const Entry& entry)
      : RangeStream(std::move(archive), entry), inflater_(archive_->TakeInflater()) {}
  ~InflateStream() override { archive_->GiveBack(std::move(inflater_)); }
  InflateStream(const InflateStream&) = delete;
  InflateStream& operator=(const InflateStream&) = delete;

  std::size_t Read(char* buffer, std::size_t size) override {
    const auto want = static_cast<std::size_t>(
        std::min<std::uint64_t>({size, Remaining(), std::uint64_t{1} << 30}));
    if (want == 0) return 0;
    z_stream& z = inflater_->stream;
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = static_cast<uInt>(want);
    while (z.avail_out > 0) {
      if (z.avail_in == 0) {
        const auto piece = static_cast<std::size_t>(
            std::min<std::uint64_t>(kInflateInput, range_.compressedSize - compressedRead_));
        if (piece == 0) FailRead("it was cut short");
        ReadFully(archive_->fd, range_.offset + compressedRead_, inflater_->input, piece);
        compressedRead_ += piece;
        z.next_in = inflater_->input;
        z.avail_in = static_cast<uInt>(piece);
      }
      const int result = ::inflate(&z, Z_NO_FLUSH);
      if (result == Z_STREAM_END) {
        if (z.avail_out > 0) FailRead("it was cut short");
        break;
      }
      if (result != Z_OK) FailRead(z.msg != nullptr ? z.msg : "invalid compressed data");
    }
    Produced(buffer, want);
    return want;
  }

 private:
  std::unique_ptr<Inflater> inflater_;
  std::uint64_t compressedRead_ = 0;
};

// A kept entry, already inflated and checked.
class KeptStream : public PackageStream {
 public:
  explicit KeptStream(std::shared_ptr<const std::string> text) : text_(std::move(text)) {}
  std::int64_t Length() const override { return static_cast<std::int64_t>(text_->size()); }
  std::size_t Read(char* buffer, std::size_t size) override {
    const std::size_t n = std::min(size, text_->size() - position_);
    std::copy_n(text_->data() + position_, n, buffer);
    position_ += n;
    return n;
  }

 private:
  std::shared_ptr<const std::string> text_;
  std::size_t position_ = 0;
};

// The whole entry, inflated and its CRC checked, so a corrupt one fails here.
std::shared_ptr<const std::string> InflateWhole(
    const std::shared_ptr<ZipPackageReader::Archive>& archive, const Entry& entry) {
  auto text = std::make_shared<std::string>(static_cast<std::size_t>(entry.range->size), '\0');
  InflateStream stream(archive, entry);
  std::size_t at = 0;
  while (at < text->size()) {
    const std::size_t n = stream.Read(text->data() + at, text->size() - at);
    if (n == 0) FailRead("it was cut short");
    at += n;
  }
  return text;
}

}  // namespace

ZipPackageReader::ZipPackageReader(std::filesystem::path packageFile, std::string assetsPrefix)
    : packageFile_(std::move(packageFile)), assetsPrefix_(std::move(assetsPrefix)) {}

ZipPackageReader::~ZipPackageReader() = default;

std::shared_ptr<ZipPackageReader::Archive> ZipPackageReader::CurrentArchive() const {
  std::lock_guard lock(archiveMutex_);
  return archive_;
}

namespace {

// The range, where libzip's own directory agrees with it on method, sizes and CRC.
std::optional<EntryRange> AgreedRange(const std::unordered_map<std::string, EntryRange>& ranges,
                                      const zip_stat_t& stat) {
  const auto found = ranges.find(stat.name);
  if (found == ranges.end()) return std::nullopt;
  const EntryRange& range = found->second;
  constexpr auto kNeeded = ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC | ZIP_STAT_COMP_SIZE;
  if ((stat.valid & kNeeded) != kNeeded) return std::nullopt;
  const bool sameMethod =
      (stat.comp_method == ZIP_CM_STORE && range.method == EntryRange::Method::Stored) ||
      (stat.comp_method == ZIP_CM_DEFLATE && range.method == EntryRange::Method::Deflated);
  if (!sameMethod || range.crc != stat.crc || range.size != stat.size ||
      range.compressedSize != stat.comp_size) {
    return std::nullopt;
  }
  return range;
}

}  // namespace

void ZipPackageReader::Initialise() {
  int error = 0;
  zip_t* zip = zip_open(packageFile_.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (zip == nullptr) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, error);
    std::string message =
        "Could not open the app package " + packageFile_.string() + ": " + zip_error_strerror(&ze);
    zip_error_fini(&ze);
    throw IoError(message);
  }
  auto archive = std::make_shared<Archive>();
  archive->zip = zip;
  archive->fd = ::open(packageFile_.c_str(), O_RDONLY | O_CLOEXEC);
  std::unordered_map<std::string, EntryRange> ranges;
  struct stat info {};
  if (archive->fd >= 0 && ::fstat(archive->fd, &info) == 0) {
    ranges = ReadEntryRanges(archive->fd, static_cast<std::uint64_t>(info.st_size));
  }
  const zip_int64_t count = zip_get_num_entries(zip, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(zip, static_cast<zip_uint64_t>(i), 0, &stat) != 0) continue;
    if ((stat.valid & ZIP_STAT_NAME) == 0 || (stat.valid & ZIP_STAT_SIZE) == 0) continue;
    std::string_view name(stat.name);
    if (!name.starts_with(assetsPrefix_) || name.ends_with('/')) continue;
    const std::optional<EntryRange> range = AgreedRange(ranges, stat);
    name.remove_prefix(assetsPrefix_.size());
    if (name.empty()) continue;
    // The first of two names that differ only in letter case wins, as the index is built.
    archive->entries.emplace(ToAsciiLower(name), Entry{static_cast<zip_uint64_t>(i),
                                                       static_cast<std::int64_t>(stat.size), range,
                                                       std::make_shared<std::atomic<bool>>(false)});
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
  if (archive == nullptr) throw IoError("The app package has not been initialised.");
  const auto found =
      path.empty() ? archive->entries.end() : archive->entries.find(ToAsciiLower(path));
  if (found == archive->entries.end()) {
    throw IoError("Could not find file '" + std::string(path) + "' in the app package.");
  }
  const Entry& entry = found->second;
  if (entry.range) {
    if (entry.range->method == EntryRange::Method::Stored)
      return std::make_unique<StoredStream>(archive, entry);
    if (entry.range->size > kKeptEntryBytes) return std::make_unique<InflateStream>(archive, entry);
    auto text = archive->Kept(entry.index);
    if (!text) {
      text = InflateWhole(archive, entry);
      archive->Keep(entry.index, text);
    }
    return std::make_unique<KeptStream>(std::move(text));
  }
  zip_file_t* file;
  {
    std::lock_guard lock(archive->mutex);
    file = zip_fopen_index(archive->zip, entry.index, 0);
    if (file == nullptr) {
      throw IoError(std::string("Could not open a file in the app package: ") +
                    zip_strerror(archive->zip));
    }
  }
  return std::make_unique<ZipStream>(archive, file, entry.length);
}

}  // namespace quillfen::backends
