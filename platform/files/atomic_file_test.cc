#include "platform/files/atomic_file.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "testing/dev_full.h"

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
}

// A device cannot be replaced: it is written directly, and a full one fails on commit. Only a
// real /dev/full shows that; without one the path is never opened, since AtomicFile would
// create a regular file there.
TEST_F(AtomicFileTest, AFullDeviceFailsOnCommit) {
  if (!gnx::testing::HaveDevFull()) GTEST_SKIP() << "no character device at " << gnx::testing::kDevFull;
  AtomicFile full(gnx::testing::kDevFull);
  full.stream() << std::string(1 << 16, 'x');
  try {
    full.Commit();
    ADD_FAILURE() << "/dev/full took the text";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("cannot write the file '/dev/full'"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(gnx::testing::HaveDevFull()) << "still the device";
}

// The real calls, each step written down by what it touched: the temporary file, the
// folder or the target.
class RecordedCalls {
 public:
  RecordedCalls(fs::path dir, fs::path target) : dir_(std::move(dir)), target_(std::move(target)) {}

  FileCalls Calls() {
    FileCalls real = FileCalls::Real();
    FileCalls calls;
    calls.open = [this, real](const char* path, int flags) {
      const int fd = real.open(path, flags);
      names_[fd] = NameOf(path);
      steps_.push_back("open " + names_[fd]);
      return fd;
    };
    calls.fsync = [this, real](int fd) {
      steps_.push_back("fsync " + names_[fd]);
      if (fail_fsync_of_ == names_[fd]) {
        errno = EIO;
        return -1;
      }
      return real.fsync(fd);
    };
    calls.close = [this, real](int fd) {
      steps_.push_back("close " + names_[fd]);
      return real.close(fd);
    };
    calls.rename = [this, real](const char* from, const char* to) {
      steps_.push_back("rename " + NameOf(from) + " to " + NameOf(to));
      return real.rename(from, to);
    };
    return calls;
  }

  const std::vector<std::string>& steps() const { return steps_; }
  void FailFsyncOf(std::string name) { fail_fsync_of_ = std::move(name); }

 private:
  std::string NameOf(const fs::path& path) const {
    std::error_code ec;
    if (fs::equivalent(path, dir_, ec)) return "folder";
    if (path == target_) return "target";
    if (path.parent_path() == dir_ &&
        path.filename().string().rfind("." + target_.filename().string() + ".tmp-", 0) == 0)
      return "temporary";
    return path.string();
  }

  fs::path dir_, target_;
  std::map<int, std::string> names_;
  std::vector<std::string> steps_;
  std::string fail_fsync_of_;
};

TEST_F(AtomicFileTest, TheTextIsSyncedBeforeTheRenameAndTheFolderAfterIt) {
  RecordedCalls recorded(dir_, target_);
  {
    AtomicFile file(target_.string(), recorded.Calls());
    file.stream() << "new\n";
    EXPECT_TRUE(recorded.steps().empty()) << "nothing before Commit";
    file.Commit();
  }
  EXPECT_THAT(recorded.steps(),
              ::testing::ElementsAre("open temporary", "fsync temporary", "close temporary",
                                     "rename temporary to target", "open folder", "fsync folder", "close folder"));
  EXPECT_EQ(Read(target_), "new\n");
}

TEST_F(AtomicFileTest, AFailedSyncLeavesTheEarlierFileAndRenamesNothing) {
  RecordedCalls recorded(dir_, target_);
  {
    AtomicFile file(target_.string(), recorded.Calls());
    file.stream() << "new\n";
    recorded.FailFsyncOf("temporary");
    try {
      file.Commit();
      ADD_FAILURE() << "a failed sync was taken for a commit";
    } catch (const std::runtime_error& e) {
      EXPECT_THAT(e.what(), ::testing::HasSubstr("cannot write the file '" + target_.string() + "'"));
      EXPECT_THAT(e.what(), ::testing::HasSubstr(std::strerror(EIO)));
    }
  }
  EXPECT_THAT(recorded.steps(), ::testing::ElementsAre("open temporary", "fsync temporary", "close temporary"));
  EXPECT_EQ(Read(target_), "earlier\n");
  EXPECT_EQ(Entries(), 1u) << "the temporary file is gone";
}

}  // namespace
}  // namespace gnx::files
