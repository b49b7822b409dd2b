// Whether this machine has a real /dev/full: a character device that takes no byte. Tests
// that show a lost write with it skip otherwise, and never open the path, so a machine
// without the node neither fails them nor gains a regular file by that name.
#pragma once

#include <sys/stat.h>

namespace gnx::testing {

inline constexpr const char* kDevFull = "/dev/full";

inline bool HaveDevFull() {
  struct stat st {};
  return ::lstat(kDevFull, &st) == 0 && S_ISCHR(st.st_mode);
}

}  // namespace gnx::testing
