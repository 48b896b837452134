/*
 * Checks the package reader and its range finder against archives that libzip writes into a
 * temporary folder, with the packed contents and libzip's own reading as the yardsticks. A test
 * packs its entries at the fixture's one path, may damage or rewrite the file, and then
 * initialises a reader, which builds its index at that moment. The entry sizes decide which of the
 * reader's streams is exercised, so changing them can quietly move a test to another path.
 */
#include "backends/zip/zip_package_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "backends/zip/entry_ranges.h"
#include "support/temp_folder.h"

namespace quillfen::backends {
namespace {

class ZipPackageReaderTest : public testing::Test {
 protected:
  enum class Compression { Deflated, Stored };

  // A failed ASSERT here returns from Pack alone, and the calling test goes on. Entries keep
  // libzip's default compression unless stored is asked for.
  void Pack(const std::vector<std::pair<std::string, std::string>>& files,
            Compression compression = Compression::Deflated) {
    const bool stored = compression == Compression::Stored;
    int error = 0;
    // ZIP_TRUNCATE drops what an earlier Pack wrote, so one test can pack the same path several
    // times.
    zip_t* zip = zip_open(path_.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(zip, nullptr);
    for (const auto& [name, content] : files) {
      if (name.ends_with('/')) {
        ASSERT_GE(zip_dir_add(zip, name.c_str(), ZIP_FL_ENC_UTF_8), 0);
        continue;
      }
      // libzip gets a pointer, not a copy, and reads it in zip_close, so the strings in `files`
      // must live until then.
      zip_source_t* source = zip_source_buffer(zip, content.data(), content.size(), 0);
      const zip_int64_t index = zip_file_add(zip, name.c_str(), source, ZIP_FL_ENC_UTF_8);
      ASSERT_GE(index, 0);
      if (stored) zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
    }
    ASSERT_EQ(zip_close(zip), 0);
  }

  // Flips one byte of a stored entry's data, which only its CRC can then reveal.
  void Corrupt(std::string_view storedContent) {
    std::string bytes;
    {
      std::ifstream in(path_, std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The content can be searched for as it is, because a stored entry lies in the file unchanged.
    const auto at = bytes.find(storedContent);
    ASSERT_NE(at, std::string::npos);
    // The file keeps its length, so the headers and offsets still hold and the archive still
    // opens.
    bytes[at + storedContent.size() / 2] ^= 0x20;
    // The temporary stream is closed at the end of this statement, so the bytes are in the file
    // before a reader opens it.
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << bytes;
  }

  // Flips a byte in the middle of an entry's data as it lies in the file.
  void CorruptDataOf(const std::string& name) {
    const int fd = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Compressed bytes cannot be searched for by content, so the entry's range tells where they
    // lie.
    const auto ranges = ReadEntryRanges(fd, std::filesystem::file_size(path_));
    const auto found = ranges.find(name);
    ASSERT_NE(found, ranges.end());
    // With data at offset 60 and 1000 compressed bytes, this is byte 560: inside the data, clear
    // of the headers.
    const auto at = static_cast<off_t>(found->second.offset + found->second.compressedSize / 2);
    char byte = 0;
    ASSERT_EQ(::pread(fd, &byte, 1, at), 1);
    byte = static_cast<char>(byte ^ 0x5a);
    ASSERT_EQ(::pwrite(fd, &byte, 1, at), 1);
    ::close(fd);
  }

  // Reads until Read gives 0, which marks the end. `chunk` must be above zero, or the first Read
  // would give 0 and the entry would look empty. A read failure passes through as an exception.
  static std::string ReadAll(PackageStream& stream, std::size_t chunk) {
    std::string out;
    std::vector<char> buffer(chunk);
    while (std::size_t n = stream.Read(buffer.data(), buffer.size())) out.append(buffer.data(), n);
    return out;
  }

  test_support::TempFolder temp_{"quillfen-zip"};
  // Built from `temp_`, so it must stay declared after it.
  const std::filesystem::path path_ = temp_.path() / "package.zip";
};

TEST_F(ZipPackageReaderTest, FindsFilesUnderTheAssetsPrefixIgnoringLetterCase) {
  Pack({{"assets/", ""},
        {"assets/index.html", "<html>"},
        {"assets/img/Logo.png", "PNG"},
        {"lib/native.so", "ELF"}});
  ZipPackageReader reader(path_);
  reader.Initialise();
  struct Case {
    const char* path;
    bool exists;
  };
  // The index holds file names only, with the prefix cut off: folders such as "img" are not found,
  // nor is a path that still carries "assets/" or starts with a slash.
  const Case cases[] = {{"index.html", true},     {"INDEX.HTML", true},
                        {"img/logo.png", true},   {"IMG/LOGO.PNG", true},
                        {"img/Logo.png", true},   {"", false},
                        {"img", false},           {"img/", false},
                        {"lib/native.so", false}, {"assets/index.html", false},
                        {"/index.html", false},   {"missing.txt", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(reader.Exists(c.path), c.exists);
    if (!c.exists) {
      // Open looks in the same index as Exists, so a path that one denies the other must refuse.
      EXPECT_THROW(reader.Open(c.path), IoError);
    }
  }
}

TEST_F(ZipPackageReaderTest, StreamsThroughTheCallersBuffer) {
  std::string big(100'000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  // At 100,000 bytes the deflated entry is above the 64 KiB limit for kept entries, so it is
  // inflated piece by piece as it is read.
  Pack({{"assets/big.bin", big}, {"assets/empty.txt", ""}});
  ZipPackageReader reader(path_);
  reader.Initialise();

  auto stream = reader.Open("BIG.bin");
  EXPECT_EQ(stream->Length(), 100'000);
  EXPECT_EQ(ReadAll(*stream, 4096), big);
  // `big` has been compared by now and can serve as scratch space. Reading past the end gives 0
  // rather than an error.
  EXPECT_EQ(stream->Read(big.data(), 10), 0u);

  auto empty = reader.Open("empty.txt");
  EXPECT_EQ(empty->Length(), 0);
  EXPECT_EQ(ReadAll(*empty, 16), "");
}

TEST_F(ZipPackageReaderTest, ReadsOnOneThreadWhileAnotherAsksForFiles) {
  // Both entries are below 64 KiB, so the two threads meet in the archive's shared store of
  // inflated entries.
  Pack({{"assets/a.txt", std::string(50'000, 'a')}, {"assets/b.txt", std::string(50'000, 'b')}});
  ZipPackageReader reader(path_);
  reader.Initialise();
  std::thread other([&] {
    for (int i = 0; i < 200; ++i) {
      EXPECT_TRUE(reader.Exists("A.TXT"));
      // The stream is a temporary that lives until the end of the full expression, long enough for
      // ReadAll.
      EXPECT_EQ(ReadAll(*reader.Open("b.txt"), 1000).size(), 50'000u);
    }
  });
  // 777 does not divide 50,000: 64 full pieces make 49,728 bytes and the last piece brings 272.
  for (int i = 0; i < 200; ++i)
    EXPECT_EQ(ReadAll(*reader.Open("a.txt"), 777), std::string(50'000, 'a'));
  // The thread uses `reader` by reference, so it must end before the reader goes out of scope.
  other.join();
}

TEST_F(ZipPackageReaderTest, NamesTheEntrysOwnFailureWhenACorruptEntryIsRead) {
  // A stored entry with a flipped byte only its CRC reveals; a deflated one whose compressed
  // bytes are flipped fails in the inflate or in the CRC.
  std::string text;
  for (int i = 0; text.size() < 20'000; ++i) text += "line " + std::to_string(i * 7919) + "\n";
  struct Case {
    const char* name;
    Compression compression;
  };
  for (const Case c :
       {Case{"stored", Compression::Stored}, Case{"deflated", Compression::Deflated}}) {
    SCOPED_TRACE(c.name);
    Pack({{"assets/corrupt.txt", text}}, c.compression);
    if (c.compression == Compression::Stored) {
      Corrupt(text);
    } else {
      CorruptDataOf("assets/corrupt.txt");
    }
    ZipPackageReader reader(path_);
    reader.Initialise();
    // The second attempt must fail too: an entry is marked as checked only once its CRC matches,
    // and a failed inflate throws before anything is kept.
    for (int attempt = 0; attempt < 2; ++attempt) {  // a failed read leaves it unchecked
      SCOPED_TRACE(attempt);
      // Declared outside the try block so that the count survives the exception.
      std::size_t handedOut = 0;
      try {
        // A small deflated entry is inflated whole as it is opened, so it may fail there.
        auto stream = reader.Open("corrupt.txt");
        std::vector<char> buffer(1024);
        while (const std::size_t n = stream->Read(buffer.data(), buffer.size())) handedOut += n;
        ADD_FAILURE() << "a corrupt entry was read without a failure";
      } catch (const IoError& e) {
        EXPECT_NE(std::string(e.what()).find("Could not read from the app package"),
                  std::string::npos)
            << e.what();
        // Flipped stored data can fail only in the checksum, so the message is known. For deflated
        // data zlib may object first, in its own words.
        if (c.compression == Compression::Stored) {
          EXPECT_NE(std::string(e.what()).find("CRC error"), std::string::npos) << e.what();
        }
      }
      // The stored text is a little over 20,000 bytes: 19 pieces of 1024 hand out 19,456, and the
      // last one throws instead of returning. The deflated entry fails in Open, with nothing
      // handed out.
      EXPECT_LT(handedOut, text.size());  // its last bytes never reach the reader
    }
  }
}

// Entries at the start, in the middle and at the end of the package, one behind a large one,
// with contents that differ byte by byte, and one text.
std::vector<std::pair<std::string, std::string>> MixedEntries() {
  // 251 is prime, so any 251 bytes in a row are all different, and a misplaced read shows up. With
  // seed 1 the bytes begin 1, 132, 12.
  auto content = [](std::size_t size, unsigned seed) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 131 + seed) % 251);
    return out;
  };
  std::string text;
  for (int i = 0; text.size() < 40'000; ++i) text += "<p>paragraph " + std::to_string(i) + "</p>\n";
  // The sizes fall on both sides of the reader's limits. When deflated, the entries of 70,000
  // bytes and 3 MiB are too big to be kept, while the others are not. When stored and read in 16
  // KiB pieces, only the large one reaches the 16 pieces that bring in page alignment. Its odd 11
  // bytes leave a short last piece.
  return {{"assets/first.bin", content(5000, 1)},
          {"assets/text.html", text},
          {"assets/large.bin", content(3 * 1024 * 1024 + 11, 2)},
          {"assets/after-large.bin", content(70'000, 3)},
          {"assets/empty.txt", ""},
          {"assets/last.bin", content(16 * 1024, 4)}};
}

// Opens the archive through a handle of its own, apart from any reader under test.
std::string ReadWithLibzip(const std::filesystem::path& package, const std::string& name) {
  int error = 0;
  zip_t* zip = zip_open(package.c_str(), ZIP_RDONLY, &error);
  EXPECT_NE(zip, nullptr);
  zip_file_t* file = zip_fopen(zip, name.c_str(), 0);
  EXPECT_NE(file, nullptr);
  std::string out;
  char buffer[8192];
  // Ends at 0 or at a negative result, so a libzip error shows up as a text too short to match.
  for (zip_int64_t n; (n = zip_fread(file, buffer, sizeof buffer)) > 0;)
    out.append(buffer, static_cast<std::size_t>(n));
  zip_fclose(file);
  zip_discard(zip);
  return out;
}

std::string Inflate(std::string_view compressed) {
  z_stream z{};
  // Negative window bits mean raw deflate data without a zlib header, which is how a zip holds it.
  EXPECT_EQ(::inflateInit2(&z, -MAX_WBITS), Z_OK);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  z.avail_in = static_cast<uInt>(compressed.size());
  std::string out;
  char buffer[8192];
  int result = Z_OK;
  // Each pass offers an empty 8 KiB buffer and appends the part that was filled. Data cut short
  // ends the loop with an error code, which the check after it catches.
  while (result == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    result = ::inflate(&z, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - z.avail_out);
  }
  EXPECT_EQ(result, Z_STREAM_END);
  ::inflateEnd(&z);
  return out;
}

TEST_F(ZipPackageReaderTest, FindsTheRangeOfEveryStoredAndDeflatedEntryWhereLibzipReadsIt) {
  auto files = MixedEntries();
  Pack(files, Compression::Stored);
  // Rewrite with the text entry deflated: a mixed package, as app packages are.
  {
    int error = 0;
    // Without ZIP_TRUNCATE the existing archive is opened for change, and zip_close writes it
    // again with the new method.
    zip_t* zip = zip_open(path_.c_str(), 0, &error);
    ASSERT_NE(zip, nullptr);
    const zip_int64_t text = zip_name_locate(zip, "assets/text.html", 0);
    ASSERT_GE(text, 0);
    zip_set_file_compression(zip, static_cast<zip_uint64_t>(text), ZIP_CM_DEFLATE, 0);
    ASSERT_EQ(zip_close(zip), 0);
  }
  const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const auto ranges = ReadEntryRanges(fd, std::filesystem::file_size(path_));
  EXPECT_EQ(ranges.size(), files.size());
  for (const auto& [name, content] : files) {
    SCOPED_TRACE(name);
    const auto found = ranges.find(name);
    ASSERT_NE(found, ranges.end());
    const EntryRange& range = found->second;
    ASSERT_EQ(range.size, content.size());
    std::string data(range.compressedSize, '\0');
    // Reads the bytes at the range directly, so a wrong offset or length cannot be hidden by a zip
    // library.
    ASSERT_EQ(::pread(fd, data.data(), data.size(), static_cast<off_t>(range.offset)),
              static_cast<ssize_t>(data.size()));
    if (name == "assets/text.html") {
      EXPECT_EQ(range.method, EntryRange::Method::Deflated);
      EXPECT_LT(range.compressedSize, range.size);
      data = Inflate(data);
    } else {
      EXPECT_EQ(range.method, EntryRange::Method::Stored);
    }
    // EXPECT_EQ would print both strings on a mismatch, here up to 3 MiB of binary data.
    EXPECT_TRUE(data == ReadWithLibzip(path_, name));
  }
  ::close(fd);
}

TEST_F(ZipPackageReaderTest, ReadsStoredAndDeflatedEntriesAsLibzipDoesInAnyPieces) {
  const auto files = MixedEntries();
  for (const auto compression : {Compression::Stored, Compression::Deflated}) {
    SCOPED_TRACE(compression == Compression::Stored ? "stored" : "deflated");
    Pack(files, compression);
    // A new reader for each packing, as the index and the record of checked entries belong to one
    // initialised archive.
    ZipPackageReader reader(path_);
    reader.Initialise();
    for (const auto& [name, content] : files) {
      const std::string expected = ReadWithLibzip(path_, name);
      // Makes sure of the yardstick before the reader is held to it.
      ASSERT_TRUE(expected == content);
      // Read again and again: the first whole read checks the CRC, the later ones do not.
      for (const std::size_t chunk :
           {std::size_t{1}, std::size_t{777}, std::size_t{16 * 1024}, content.size() + 1}) {
        // Byte by byte, the large entry would take over three million calls.
        if (chunk == 1 && content.size() > 100'000) continue;
        SCOPED_TRACE(name + " in pieces of " + std::to_string(chunk));
        auto stream = reader.Open(name.substr(std::string("assets/").size()));
        EXPECT_EQ(stream->Length(), static_cast<std::int64_t>(content.size()));
        EXPECT_TRUE(ReadAll(*stream, chunk) == expected);
        char more;
        EXPECT_EQ(stream->Read(&more, 1), 0u);
      }
      // An answer cut off part way (its client went) leaves nothing behind for the next.
      if (content.size() > 1000) {
        char part[700];
        // The stream is dropped at the end of this statement. A deflated entry too big to be kept
        // hands its inflater back with input still pending, and the next stream to take it must
        // start clean.
        EXPECT_EQ(reader.Open(name.substr(std::string("assets/").size()))->Read(part, sizeof part),
                  sizeof part);
      }
    }
    // Whole reads after all the cut-off ones would show any state left in a reused inflater.
    for (const auto& [name, content] : files) {
      SCOPED_TRACE(name + " after the others were cut off");
      EXPECT_TRUE(ReadAll(*reader.Open(name.substr(std::string("assets/").size())), 4096) ==
                  content);
    }
  }
}

// A large stored entry whose data starts inside a page is read in pieces that start on pages
// after the first; a small one keeps its full pieces. Both read whole.
TEST_F(ZipPackageReaderTest, ReadsALargeStoredEntryInPiecesThatStartOnPages) {
  const auto files = MixedEntries();
  Pack(files, Compression::Stored);
  const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // The map holds plain values, so it stays usable after the descriptor is closed.
  const auto ranges = ReadEntryRanges(fd, std::filesystem::file_size(path_));
  ::close(fd);
  ZipPackageReader reader(path_);
  reader.Initialise();
  constexpr std::size_t kPiece = 16 * 1024;
  for (const std::string name : {"assets/large.bin", "assets/after-large.bin"}) {
    SCOPED_TRACE(name);
    const EntryRange& range = ranges.at(name);
    // On a page boundary the first piece would be full anyway, and the alignment would go
    // untested.
    ASSERT_NE(range.offset % 4096, 0u) << "the fixture should start the entry inside a page";
    auto stream = reader.Open(name.substr(std::string("assets/").size()));
    std::vector<std::size_t> pieces;
    std::string data;
    std::vector<char> buffer(kPiece);
    while (const std::size_t n = stream->Read(buffer.data(), buffer.size())) {
      pieces.push_back(n);
      data.append(buffer.data(), n);
    }
    EXPECT_TRUE(data == ReadWithLibzip(path_, name));
    ASSERT_GE(pieces.size(), 2u);
    // The reader's own limit: 16 pieces of 16 KiB are 262,144 bytes, which the large entry passes
    // and the 70,000 byte one does not.
    if (range.size >= 16 * kPiece) {
      EXPECT_EQ((range.offset + pieces[0]) % 4096, 0u);
      // Data starting 100 bytes into a page gives a first piece of 16,284 bytes, which ends on a
      // page boundary.
      EXPECT_EQ(pieces[0], kPiece - range.offset % 4096);
    } else {
      EXPECT_EQ(pieces[0], kPiece);
    }
    // The last piece is left out because it holds the remainder: 70,000 bytes make four full
    // pieces and one of 4,464.
    for (std::size_t i = 1; i + 1 < pieces.size(); ++i) EXPECT_EQ(pieces[i], kPiece) << i;
  }
}

// More small deflated entries than are kept inflated: those past the bound are inflated
// afresh each time, and every one still reads whole.
TEST_F(ZipPackageReaderTest, ReadsManySmallDeflatedEntriesPastWhatIsKept) {
  std::vector<std::pair<std::string, std::string>> files;
  // Each text is just over 60,000 bytes, below the 64 KiB limit for one entry, but 50 of them pass
  // the 2 MiB kept in all: 34 fit.
  for (int i = 0; i < 50; ++i) {
    std::string text;
    for (int line = 0; text.size() < 60'000; ++line)
      text += "entry " + std::to_string(i) + " line " + std::to_string(line * 7919) + "\n";
    files.emplace_back("assets/page" + std::to_string(i) + ".js", text);
  }
  Pack(files, Compression::Deflated);
  ZipPackageReader reader(path_);
  reader.Initialise();
  // The first round fills the store. In the second, the first 34 entries come from memory and the
  // other 16 are inflated again.
  for (int round = 0; round < 2; ++round) {
    for (const auto& [name, content] : files) {
      SCOPED_TRACE(name + " in round " + std::to_string(round));
      EXPECT_TRUE(ReadAll(*reader.Open(name.substr(std::string("assets/").size())), 16 * 1024) ==
                  content);
    }
  }
}

TEST_F(ZipPackageReaderTest, FailsToInitialiseWithoutAPackage) {
  // Nothing was packed, so there is no file to open. Initialise throws before it sets an archive,
  // which leaves Exists answering false.
  ZipPackageReader reader(path_);
  EXPECT_THROW(reader.Initialise(), IoError);
  EXPECT_FALSE(reader.Exists("index.html"));
  // A file asked for all the same fails as any other the package cannot give.
  EXPECT_THROW(reader.Open("index.html"), IoError);
}

}  // namespace
}  // namespace quillfen::backends
