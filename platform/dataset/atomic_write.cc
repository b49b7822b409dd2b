/*
 * Writes a file through files::AtomicFile and reads a file whole through POSIX calls, reporting
 * each failure through the "dataset" Failure as a message that begins with the path. The write
 * checks the path and the kind of any existing file before the atomic file is made. The read
 * retries interrupted reads and stops at a byte limit.
 */
#include "platform/dataset/atomic_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "gnx/error.h"
#include "platform/error/fail.h"
#include "platform/files/atomic_file.h"

namespace gnx::dataset {
namespace {

constexpr Failure kFail{"dataset"};

[[noreturn]] void Fail(const std::string& path, const std::string& what, int error) {
  kFail(path + ": " + what, error);
}

}  // namespace

void WriteFileAtomically(const std::string& path, std::string_view contents) {
  if (path.empty()) Fail("(no file name)", "cannot write", 0);
  struct stat old {};
  // A failed stat, as for a file not yet there, lets the write go on; stat follows links, and only
  // an existing node that is neither a regular file nor a folder is refused.
  if (::stat(path.c_str(), &old) == 0 && !S_ISREG(old.st_mode) && !S_ISDIR(old.st_mode)) {
    Fail(path, "cannot write: not a regular file", 0);
  }
  try {
    files::AtomicFile file(path);
    file.stream().write(contents.data(), static_cast<std::streamsize>(contents.size()));
    file.Commit();
  } catch (const Error& e) {
    // An Error from the atomic file is raised again under this file's Failure, keeping its
    // description.
    kFail(e.description());
  }
}

std::string ReadWholeFile(const std::string& path, std::size_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) Fail(path, "cannot read", errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    // When fstat itself fails, st is still zeroed, so S_ISDIR is false and errno is used; errno is
    // taken before close can change it.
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
    // Checked before appending: with a limit of 100 and 60 bytes read, a further 50 fails, while a
    // file of exactly 100 bytes passes.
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
