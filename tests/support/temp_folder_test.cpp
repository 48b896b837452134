/*
 * Makes two folders from one prefix, fills the first with nested content, and checks that it is
 * gone once their scope ends.
 */
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quillfen::test_support {
namespace {

TEST(TempFolderTest, EachIsNewAndGoesWithAllItHolds) {
  std::filesystem::path kept;
  {
    TempFolder first("quillfen-support");
    TempFolder second("quillfen-support");
    EXPECT_NE(first.path(), second.path());
    EXPECT_TRUE(std::filesystem::is_directory(first.path()));
    EXPECT_TRUE(std::filesystem::is_empty(first.path()));
    EXPECT_EQ(first.path().parent_path(), std::filesystem::temp_directory_path());
    std::filesystem::create_directories(first.path() / "a" / "b");
    std::ofstream(first.path() / "a" / "b" / "file") << "content";
    // Copied out because first, and its path with it, is destroyed at the closing brace.
    kept = first.path();
  }
  EXPECT_FALSE(std::filesystem::exists(kept));
}

}  // namespace
}  // namespace quillfen::test_support
