#include "platform/files/atomic_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace gnx::files {
namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class AtomicFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) / "gnx-atomic";
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    target_ = dir_ / "t.jsonl";
    std::ofstream(target_) << "earlier\n";
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::size_t Entries() const { return std::distance(fs::directory_iterator(dir_), fs::directory_iterator()); }
  fs::path dir_, target_;
};

TEST_F(AtomicFileTest, TheEarlierFileStaysUntilCommit) {
  {
    AtomicFile file(target_.string());
    file.stream() << "new\n";
    EXPECT_EQ(Read(target_), "earlier\n");
    EXPECT_EQ(Entries(), 2u) << "the temporary file sits beside the target";
    file.Commit();
  }
  EXPECT_EQ(Read(target_), "new\n");
  EXPECT_EQ(Entries(), 1u);
}

TEST_F(AtomicFileTest, WithoutCommitNothingChangesAndNothingIsLeft) {
  {
    AtomicFile file(target_.string());
    file.stream() << "half";
  }
  EXPECT_EQ(Read(target_), "earlier\n");
  EXPECT_EQ(Entries(), 1u);
}

TEST_F(AtomicFileTest, FailuresNameTheFile) {
  EXPECT_THROW(AtomicFile((dir_ / "no" / "such" / "x").string()), std::runtime_error);
  try {
    AtomicFile file(dir_.string());
    ADD_FAILURE() << "a folder was taken";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(dir_.string()), std::string::npos) << e.what();
  }
  // A device cannot be replaced; a full one fails on commit.
  AtomicFile full("/dev/full");
  full.stream() << std::string(1 << 16, 'x');
  try {
    full.Commit();
    ADD_FAILURE() << "/dev/full took the text";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("cannot write the file '/dev/full'"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(fs::is_character_file("/dev/full"));
}

}  // namespace
}  // namespace gnx::files
