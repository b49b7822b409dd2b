// A file written whole or not at all: the text goes to a temporary file in the same
// folder, which Commit syncs and renames over the target (then syncs the folder, so the
// rename lasts too). Until then an earlier file of that name stays as it was. A file that
// replaces another keeps its permission bits; a new one gets 0666 less the umask. A target that exists and is no
// regular file (a terminal, /dev/null, a pipe) is written directly, since nothing can be renamed over it.
#pragma once

#include <fstream>
#include <functional>
#include <string>

namespace gnx::files {

// The file-system calls Commit makes to put the file in place, in the order that makes it
// last: open, fsync and close the temporary file, rename it over the target, then open,
// fsync and close the folder. Real() is the system's own calls; a test passes wrappers that
// record the order or fail one step.
struct FileCalls {
  std::function<int(const char* path, int flags)> open;
  std::function<int(int fd)> fsync;
  std::function<int(int fd)> close;
  std::function<int(const char* from, const char* to)> rename;

  static FileCalls Real();
};

class AtomicFile {
 public:
  // Throws gnx::Error naming the file when it cannot be created.
  explicit AtomicFile(std::string path, FileCalls calls = FileCalls::Real());
  ~AtomicFile();  // removes the temporary file unless committed
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  std::ostream& stream() { return out_; }
  // Writes out what is left, syncs and puts the file in place. Throws gnx::Error
  // naming the file when anything of that fails (the target is then left as it was).
  void Commit();

 private:
  std::string path_;
  FileCalls calls_;
  std::string temp_;  // empty when writing directly
  std::ofstream out_;
  bool committed_ = false;
};

}  // namespace gnx::files
