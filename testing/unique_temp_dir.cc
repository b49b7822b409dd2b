// Gives every test process a temporary folder of its own.
//
// ctest runs each test as a process of its own, several at once; tests that make files in
// ::testing::TempDir() would otherwise meet each other's files in one shared /tmp. Before
// main, this makes a fresh folder, names it in TEST_TMPDIR (where GoogleTest's TempDir()
// looks) and removes it when the process that made it ends. It is the user's data folder
// too (XDG_DATA_HOME), for the test and the programs it starts: the change history a verb
// records by default lands there, never in the home folder; a history named by the
// environment (GNX_HISTORY, GNX_HISTORY_QUEUE) is not the test's and is dropped.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace {

struct UniqueTempDir {
  UniqueTempDir() noexcept {
    try {
      const char* base = std::getenv("TMPDIR");
      std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/gnx-test-XXXXXX";
      std::vector<char> name(pattern.begin(), pattern.end());
      name.push_back('\0');
      if (::mkdtemp(name.data()) == nullptr) return;  // TempDir() stays /tmp/
      path = name.data();
      owner = ::getpid();
      ::setenv("TEST_TMPDIR", path.c_str(), 1);
      ::setenv("XDG_DATA_HOME", path.c_str(), 1);
      ::unsetenv("GNX_HISTORY");
      ::unsetenv("GNX_HISTORY_QUEUE");
    } catch (...) {
      path.clear();  // out of memory before main: the tests share /tmp as before
    }
  }
  ~UniqueTempDir() {
    // A forked child that ends through exit() must not take its parent's folder with it.
    if (path.empty() || ::getpid() != owner) return;
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::string path;
  pid_t owner = 0;
};

const UniqueTempDir kTempDir;

}  // namespace
