#include "platform/dataset/atomic_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "gnx/error.h"

namespace gnx::dataset {
namespace {

constexpr const char* kSource = "dataset";

[[noreturn]] void Fail(const std::string& path, const std::string& what, int error) {
  throw Error(kErrFail, kSource,
              path + ": " + what + (error != 0 ? std::string(": ") + std::strerror(error) : std::string()));
}

// Closes a descriptor and removes the temporary file unless it was put in place.
class TempFile {
 public:
  TempFile(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!kept_) ::unlink(name_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  int fd() const { return fd_; }
  int Close() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }
  void Keep() { kept_ = true; }
  const std::string& name() const { return name_; }

 private:
  int fd_;
  std::string name_;
  bool kept_ = false;
};

mode_t NewFileMode() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

void WriteFileAtomically(const std::string& path, std::string_view contents) {
  if (path.empty()) Fail("(no file name)", "cannot write", 0);
  const std::filesystem::path target(path);
  const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  struct stat old {};
  const bool exists = ::stat(path.c_str(), &old) == 0;
  if (exists && S_ISDIR(old.st_mode)) Fail(path, "cannot write", EISDIR);
  if (exists && !S_ISREG(old.st_mode)) Fail(path, "cannot write: not a regular file", 0);

  std::string pattern = (folder / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = ::mkstemp(name.data());
  if (fd < 0) Fail(path, "cannot create a temporary file beside it", errno);
  TempFile temp(fd, name.data());

  if (::fchmod(temp.fd(), exists ? (old.st_mode & 07777) : NewFileMode()) != 0) Fail(path, "cannot write", errno);
  const char* p = contents.data();
  std::size_t left = contents.size();
  while (left > 0) {
    const ssize_t n = ::write(temp.fd(), p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) Fail(path, "cannot write", n < 0 ? errno : EIO);
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::fsync(temp.fd()) != 0) Fail(path, "cannot write", errno);
  if (temp.Close() != 0) Fail(path, "cannot write", errno);
  if (::rename(temp.name().c_str(), path.c_str()) != 0) Fail(path, "cannot put the new file in place", errno);
  temp.Keep();
  // The rename itself must reach the disk too.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

std::string ReadWholeFile(const std::string& path, std::size_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) Fail(path, "cannot read", errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    const int error = S_ISDIR(st.st_mode) ? EISDIR : errno;
    ::close(fd);
    Fail(path, "cannot read", error);
  }
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      Fail(path, "cannot read", error);
    }
    if (n == 0) break;
    if (out.size() + static_cast<std::size_t>(n) > limit) {
      ::close(fd);
      Fail(path, "is larger than " + std::to_string(limit) + " bytes", 0);
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace gnx::dataset
