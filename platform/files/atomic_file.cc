#include "platform/files/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "platform/error/fail.h"

namespace gnx::files {
namespace {

constexpr Failure kFail{"files"};

[[noreturn]] void Fail(const std::string& what, const std::string& path, int error) {
  kFail("cannot write " + what + " '" + path + "'", error);
}

// A new file gets what the process would give any new file: 0666 less the umask.
mode_t NewFileMode() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

FileCalls FileCalls::Real() {
  return {
      .open = [](const char* path, int flags) { return ::open(path, flags); },
      .fsync = [](int fd) { return ::fsync(fd); },
      .close = [](int fd) { return ::close(fd); },
      .rename = [](const char* from, const char* to) { return std::rename(from, to); },
  };
}

AtomicFile::AtomicFile(std::string path, FileCalls calls) : path_(std::move(path)), calls_(std::move(calls)) {
  struct stat st {};
  const bool exists = ::stat(path_.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) {
    if (S_ISDIR(st.st_mode)) Fail("the file", path_, EISDIR);
    out_.open(path_, std::ios::binary | std::ios::app);
    if (!out_) Fail("the file", path_, errno);
    return;
  }
  std::filesystem::path target(path_);
  std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  std::string pattern = (folder / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int fd = ::mkstemp(name.data());
  if (fd < 0) Fail("the file", path_, errno);
  // The file that replaces another keeps its permission bits.
  if (::fchmod(fd, exists ? (st.st_mode & 07777) : NewFileMode()) != 0) {
    int error = errno;
    ::close(fd);
    std::remove(name.data());
    Fail("the file", path_, error);
  }
  ::close(fd);
  temp_ = name.data();
  out_.open(temp_, std::ios::binary | std::ios::trunc);
  if (!out_) {
    int error = errno;
    std::remove(temp_.c_str());
    Fail("the file", path_, error);
  }
}

AtomicFile::~AtomicFile() {
  if (!committed_ && !temp_.empty()) {
    out_.close();
    std::remove(temp_.c_str());
  }
}

void AtomicFile::Commit() {
  out_.flush();
  bool written = static_cast<bool>(out_);
  out_.close();
  written = written && !out_.fail();
  if (temp_.empty()) {
    if (!written) Fail("the file", path_, 0);
    committed_ = true;
    return;
  }
  // The text must be on the disk before the name points at it.
  int fd = calls_.open(temp_.c_str(), O_WRONLY);
  bool synced = fd >= 0 && calls_.fsync(fd) == 0;
  int error = errno;
  if (fd >= 0) calls_.close(fd);
  if (!written || !synced) Fail("the file", path_, written ? error : 0);
  if (calls_.rename(temp_.c_str(), path_.c_str()) != 0) Fail("the file", path_, errno);
  committed_ = true;
  // The rename itself must reach the disk too.
  std::filesystem::path target(path_);
  std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  int dir = calls_.open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (dir >= 0) {
    calls_.fsync(dir);
    calls_.close(dir);
  }
}

}  // namespace gnx::files
