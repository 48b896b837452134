#include "backends/zip/zip_package_reader.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_folder.h"

namespace quillfen::backends {
namespace {

class ZipPackageReaderTest : public testing::Test {
 protected:
  enum class Compression { Deflated, Stored };

  void Pack(const std::vector<std::pair<std::string, std::string>>& files,
            Compression compression = Compression::Deflated) {
    const bool stored = compression == Compression::Stored;
    int error = 0;
    zip_t* zip = zip_open(path_.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(zip, nullptr);
    for (const auto& [name, content] : files) {
      if (name.ends_with('/')) {
        ASSERT_GE(zip_dir_add(zip, name.c_str(), ZIP_FL_ENC_UTF_8), 0);
        continue;
      }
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
    const auto at = bytes.find(storedContent);
    ASSERT_NE(at, std::string::npos);
    bytes[at + storedContent.size() / 2] ^= 0x20;
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << bytes;
  }

  static std::string ReadAll(PackageStream& stream, std::size_t chunk) {
    std::string out;
    std::vector<char> buffer(chunk);
    while (std::size_t n = stream.Read(buffer.data(), buffer.size())) out.append(buffer.data(), n);
    return out;
  }

  test_support::TempFolder temp_{"quillfen-zip"};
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
      EXPECT_THROW(reader.Open(c.path), std::runtime_error);
    }
  }
}

TEST_F(ZipPackageReaderTest, StreamsThroughTheCallersBuffer) {
  std::string big(100'000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  Pack({{"assets/big.bin", big}, {"assets/empty.txt", ""}});
  ZipPackageReader reader(path_);
  reader.Initialise();

  auto stream = reader.Open("BIG.bin");
  EXPECT_EQ(stream->Length(), 100'000);
  EXPECT_EQ(ReadAll(*stream, 4096), big);
  EXPECT_EQ(stream->Read(big.data(), 10), 0u);

  auto empty = reader.Open("empty.txt");
  EXPECT_EQ(empty->Length(), 0);
  EXPECT_EQ(ReadAll(*empty, 16), "");
}

TEST_F(ZipPackageReaderTest, ReadsOnOneThreadWhileAnotherAsksForFiles) {
  Pack({{"assets/a.txt", std::string(50'000, 'a')}, {"assets/b.txt", std::string(50'000, 'b')}});
  ZipPackageReader reader(path_);
  reader.Initialise();
  std::thread other([&] {
    for (int i = 0; i < 200; ++i) {
      EXPECT_TRUE(reader.Exists("A.TXT"));
      EXPECT_EQ(ReadAll(*reader.Open("b.txt"), 1000).size(), 50'000u);
    }
  });
  for (int i = 0; i < 200; ++i)
    EXPECT_EQ(ReadAll(*reader.Open("a.txt"), 777), std::string(50'000, 'a'));
  other.join();
}

TEST_F(ZipPackageReaderTest, NamesTheEntrysOwnFailureWhenACorruptEntryIsRead) {
  const std::string content(3000, 'q');
  Pack({{"assets/corrupt.txt", content}}, Compression::Stored);
  Corrupt(content);
  ZipPackageReader reader(path_);
  reader.Initialise();
  auto stream = reader.Open("corrupt.txt");
  try {
    ReadAll(*stream, 1024);
    FAIL() << "a corrupt entry was read without a failure";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("CRC error"), std::string::npos) << e.what();
  }
}

TEST_F(ZipPackageReaderTest, FailsToInitialiseWithoutAPackage) {
  ZipPackageReader reader(path_);
  EXPECT_THROW(reader.Initialise(), std::runtime_error);
  EXPECT_FALSE(reader.Exists("index.html"));
}

}  // namespace
}  // namespace quillfen::backends
