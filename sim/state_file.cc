/*
 * Reads and writes the state file. LoadState reads the whole file, and ParseState checks that the
 * text is a JSON object carrying this simulator's schema and this device's manufacturer and type
 * before passing its "configuration" to FromJson. Saving goes through WriteTemporary, which puts
 * the text into a fresh hidden file in the target's folder and flushes it to the disk.
 * SaveFileAtomically then renames that file over the target and flushes the folder, while
 * CheckSavable only shows that the write would succeed and removes the temporary file. Every
 * failure becomes a sim::Error naming the file.
 */
#include "sim/state_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "sim/error.h"
#include "sim/tables.h"

namespace sim {
namespace {

using nlohmann::json;

// Reads errno as it stands, so callers take it before close or unlink can change it.
std::string Errno() { return std::strerror(errno); }

}  // namespace

std::optional<Configuration> LoadState(const std::string& path) {
  std::error_code ec;
  // The error_code overload never throws; a path whose existence cannot be checked also yields
  // nullopt.
  if (!std::filesystem::exists(path, ec)) return std::nullopt;
  // A device node, a pipe or a folder is no state: reading one could block or never end.
  if (!std::filesystem::is_regular_file(path, ec)) throw Error("state file " + path + ": not a regular file");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Error("state file " + path + ": cannot be opened");
  std::stringstream text;
  // Reads the whole file at once; only bad(), a real read error, counts as a failure.
  text << in.rdbuf();
  if (in.bad()) throw Error("state file " + path + ": cannot be read");
  return ParseState(text.str(), path);
}

Configuration ParseState(std::string_view text, const std::string& path) {
  // With exceptions turned off, invalid JSON yields a discarded value instead of throwing, so the
  // error can name the path.
  json j = json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) throw Error("state file " + path + ": corrupt (not a JSON object)");
  auto schema = j.find("schema");
  if (schema == j.end() || !schema->is_string() || *schema != kStateSchema) {
    throw Error("state file " + path + ": not a state file of this simulator (schema is not \"" + kStateSchema + "\")");
  }
  auto manufacturer = j.find("manufacturer_id");
  auto type = j.find("device_type");
  // These are compared as JSON values against the numbers, so a string "90" does not match 90;
  // dump() shows the value found exactly as JSON text.
  if (manufacturer == j.end() || type == j.end() || *manufacturer != kManufacturerId || *type != kDeviceType) {
    throw Error("state file " + path + ": belongs to another device (manufacturer " +
                (manufacturer == j.end() ? "missing" : manufacturer->dump()) + ", device type " +
                (type == j.end() ? "missing" : type->dump()) + ")");
  }
  auto config = j.find("configuration");
  if (config == j.end()) throw Error("state file " + path + ": corrupt (no \"configuration\")");
  // FromJson's own error names the field; it is wrapped so that the message also names the file,
  // which the tests check for damping_s.
  try {
    return FromJson(*config);
  } catch (const Error& e) {
    throw Error("state file " + path + ": corrupt configuration: " + e.what());
  }
}

namespace {

std::string StateText(const Configuration& config) {
  json j = {{"schema", kStateSchema},
            {"manufacturer_id", kManufacturerId},
            {"device_type", kDeviceType},
            {"configuration", ToJson(config)}};
  return j.dump(2) + "\n";
}

// Writes `text` into a new temporary file beside `path` and flushes it to the disk; returns
// the temporary file's name. Throws sim::Error naming `what` and `path`, nothing left behind.
std::string WriteTemporary(const std::string& path, std::string_view text, std::string_view what) {
  const std::string named = std::string(what) + " " + path;
  std::filesystem::path target(path);
  // A bare file name has an empty parent, so the current folder is used; the temporary file then
  // sits on the same file system as the target, which rename needs.
  std::filesystem::path folder = target.parent_path().empty() ? "." : target.parent_path();
  // A hidden name of the form ".name.XXXXXX"; mkstemp replaces the six Xs in place and creates the
  // file exclusively, so temp holds the real name afterwards.
  std::string temp = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
  int fd = ::mkstemp(temp.data());
  if (fd < 0) throw Error(named + ": cannot create a temporary file: " + Errno());
  // Saves errno before close and unlink can change it, then removes the partial file so that
  // nothing is left behind.
  auto fail = [&](const std::string& doing) {
    std::string reason = Errno();
    ::close(fd);
    ::unlink(temp.c_str());
    throw Error(named + ": " + doing + ": " + reason);
  };
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    // A write interrupted by a signal is retried, and a short write continues from `done`; writing
    // zero bytes counts as failure, so the loop cannot spin for ever.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail("cannot write");
    done += static_cast<std::size_t>(n);
  }
  // The data reaches the disk before the rename makes it visible, so a crash cannot leave the new
  // name pointing at incomplete content.
  if (::fsync(fd) != 0) fail("cannot flush");
  // close can report delayed write errors; fd is already released at that point, so only the file
  // is removed.
  if (::close(fd) != 0) {
    std::string reason = Errno();
    ::unlink(temp.c_str());
    throw Error(named + ": cannot close: " + reason);
  }
  return temp;
}

}  // namespace

void SaveFileAtomically(const std::string& path, std::string_view text, std::string_view what) {
  std::string temp = WriteTemporary(path, text, what);
  // rename replaces the target in one step on the same file system; on failure the temporary file
  // is removed and the old file stays.
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    std::string reason = Errno();
    ::unlink(temp.c_str());
    throw Error(std::string(what) + " " + path + ": cannot replace: " + reason);
  }
  std::filesystem::path target(path);
  std::filesystem::path folder = target.parent_path().empty() ? "." : target.parent_path();
  // Flushing the folder makes the rename itself durable; a failure here is ignored, since the new
  // file is already in place.
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

void SaveState(const std::string& path, const Configuration& config) {
  SaveFileAtomically(path, StateText(config), "state file");
}

void CheckSavable(const std::string& path, const Configuration& config) {
  // Shows that the folder is writable and has room for this exact text, then removes the probe.
  std::string temp = WriteTemporary(path, StateText(config), "state file");
  ::unlink(temp.c_str());
  std::error_code ec;
  // The probe write succeeds even when `path` is a folder, but a rename over a folder would fail,
  // so that case is reported here in the same words.
  if (std::filesystem::is_directory(path, ec)) {
    throw Error("state file " + path + ": cannot replace: " + std::strerror(EISDIR));
  }
}

}  // namespace sim
