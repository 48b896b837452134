/*
 * Builds a small tree with one file outside the root and with links that leave the root or stay
 * within it. Each path is then opened through the reader, and its content is compared with what is
 * expected, where "(none)" stands for a null result.
 */
#include "backends/desktop/desktop_folder_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace quillfen::backends {
namespace {

class DesktopFolderReaderTest : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test runs at the same time apart; the removal below clears what an
    // earlier run with the same id may have left.
    base_ =
        std::filesystem::temp_directory_path() / ("quillfen_folder_" + std::to_string(::getpid()));
    std::filesystem::remove_all(base_);
    std::filesystem::create_directories(base_ / "root" / "sub");
    Write(base_ / "outside.txt", "outside");
    Write(base_ / "root" / "sub" / "inner.txt", "inner");
    std::filesystem::create_symlink(base_ / "outside.txt", base_ / "root" / "absolute-link");
    // A relative link is resolved from the folder that holds it, so this one leads from root to
    // the file beside root.
    std::filesystem::create_symlink("../outside.txt", base_ / "root" / "relative-link");
    std::filesystem::create_symlink("sub/inner.txt", base_ / "root" / "inner-link");
    std::filesystem::create_directory_symlink(base_, base_ / "root" / "up");
  }
  void TearDown() override { std::filesystem::remove_all(base_); }
  static void Write(const std::filesystem::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
  }
  std::string Read(std::string_view path) {
    auto file = reader_.Open((base_ / "root").string(), path);
    if (!file) return "(none)";
    std::string out;
    // Smaller than the contents on purpose: "inner" arrives as 3 bytes, then 2, then 0, which ends
    // the loop.
    char buffer[3];
    while (const std::size_t n = file->Read(buffer, sizeof buffer)) out.append(buffer, n);
    EXPECT_EQ(file->Length(), static_cast<std::int64_t>(out.size()));
    return out;
  }

  std::filesystem::path base_;
  DesktopFolderReader reader_;
};

TEST_F(DesktopFolderReaderTest, OpensRegularFilesBeneathTheRootAndNothingOutsideIt) {
  struct Case {
    std::string path;
    const char* content;
  };
  // The outside targets do exist, so their null results come from the boundary and not from a
  // missing file. "sub" and the empty path lie within it but are folders.
  const Case cases[] = {{"sub/inner.txt", "inner"},
                        {"inner-link", "inner"},
                        {"sub/../sub/inner.txt", "inner"},
                        {"../outside.txt", "(none)"},
                        {(base_ / "outside.txt").string(), "(none)"},
                        {"absolute-link", "(none)"},
                        {"relative-link", "(none)"},
                        {"up/outside.txt", "(none)"},
                        {"sub", "(none)"},
                        {"", "(none)"},
                        {"missing.txt", "(none)"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(Read(c.path), c.content);
  }
  EXPECT_EQ(reader_.Open((base_ / "missing-root").string(), "sub/inner.txt"), nullptr);
}

}  // namespace
}  // namespace quillfen::backends
