// A file written whole or not at all: the text goes to a temporary file in the same
// folder, which Commit syncs and renames over the target (then syncs the folder, so the
// rename lasts too). Until then an earlier file of that name stays as it was. A file that
// replaces another keeps its permission bits; a new one gets 0666 less the umask. A target that exists and is no
// regular file (a terminal, /dev/null, a pipe) is written directly, since nothing can be renamed over it.
#pragma once

#include <fstream>
#include <string>

namespace gnx::files {

class AtomicFile {
 public:
  // Throws std::runtime_error naming the file when it cannot be created.
  explicit AtomicFile(std::string path);
  ~AtomicFile();  // removes the temporary file unless committed
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  std::ostream& stream() { return out_; }
  // Writes out what is left, syncs and puts the file in place. Throws std::runtime_error
  // naming the file when anything of that fails (the target is then left as it was).
  void Commit();

 private:
  std::string path_;
  std::string temp_;  // empty when writing directly
  std::ofstream out_;
  bool committed_ = false;
};

}  // namespace gnx::files
