// The ddsim program: frames as hexadecimal lines, the state kept between runs, start errors.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "hart/codec.h"
#include "hart/frame.h"
#include "sim/options.h"

namespace sim {
namespace {

namespace fs = std::filesystem;

struct ProgramRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

class Ddsim : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("ddsim_test_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::string Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  ProgramRun Start(const std::string& args, const std::string& input) {
    std::ofstream(dir_ / "in") << input;
    std::string command = std::string(GNX_DDSIM_FILE) + " " + args + " < " + (dir_ / "in").string() + " > " +
                          (dir_ / "out").string() + " 2> " + (dir_ / "err").string();
    int status = std::system(command.c_str());
    ProgramRun run;
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = Slurp(dir_ / "out");
    run.err = Slurp(dir_ / "err");
    return run;
  }

  fs::path dir_;
};

TEST_F(Ddsim, AnswersFramesGivenAsHexLines) {
  ProgramRun run = Start("--poll 2",
                         "02 82 00 00 80\n"  // command 0 at polling address 2
                         "02800000 82\n"     // polling address 0: not this device
                         "02 82 00 00 81\n"  // bad checksum
                         "0G\n");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out,
            "06 82 00 0E 00 20 FE 5A 09 05 05 07 47 08 00 0A 1B 2C 72\n"
            "-\n"
            "-\n"
            "error: 'G' is not a hexadecimal digit\n");
}

TEST_F(Ddsim, KeepsTheConfigurationInTheStateFile) {
  std::string state = (dir_ / "state.json").string();
  // Command 6 by long frame: polling address 5.
  ProgramRun first = Start("--state " + state, "82 9A 09 0A 1B 2C 06 01 05 2E\n");
  EXPECT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(first.out, "86 9A 09 0A 1B 2C 06 03 00 60 05 48\n");
  ProgramRun second = Start("--state " + state, "02 85 00 00 87\n");
  EXPECT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(second.out.substr(0, 5), "06 85");
}

TEST_F(Ddsim, RefusesACorruptStateFileWithoutTouchingIt) {
  fs::path state = dir_ / "state.json";
  std::ofstream(state) << "{\"schema\": \"gnx-sim-state/1\", \"configur";
  ProgramRun run = Start("--state " + state.string(), "02 80 00 00 82\n");
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_NE(run.err.find(state.string()), std::string::npos) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(Slurp(state), "{\"schema\": \"gnx-sim-state/1\", \"configur");
}

// A request frame as ddsim reads it: hexadecimal, to the device by long address.
std::string RequestLine(std::uint8_t command, const std::vector<std::uint8_t>& data = {}) {
  const std::vector<std::uint8_t> frame =
      hart::EncodeFrame(hart::MakeRequest(hart::Address::Long(0x5A, 9, 0x0A1B2C), command, data));
  std::string line;
  char b[4];
  for (std::uint8_t byte : frame) {
    std::snprintf(b, sizeof b, "%02X ", byte);
    line += b;
  }
  line.back() = '\n';
  return line;
}

// The response code and device status of a reply line ("86 9A 09 0A 1B 2C CMD COUNT RC DS ...").
std::pair<int, int> CodeAndStatus(const std::string& line) {
  if (line.size() < 29) return {-1, -1};
  return {std::stoi(line.substr(24, 2), nullptr, 16), std::stoi(line.substr(27, 2), nullptr, 16)};
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A state file in a place nothing can be written (a folder that is a plain file, which stops
// root as well): ddsim says so at start and at every write, one line each, and the write's
// reply and every reply after it carry "malfunction".
TEST_F(Ddsim, WarnsWhenTheStateCannotBeSaved) {
  std::ofstream(dir_ / "plain") << "a file, not a folder";
  const std::string state = (dir_ / "plain" / "state.json").string();
  ProgramRun run = Start("--state " + state, RequestLine(1) + RequestLine(17, hart::PackAscii("LOST", 32)) +
                                                 RequestLine(1) + RequestLine(19, {0, 0, 7}));
  EXPECT_EQ(run.exit_code, 0) << run.err;
  const std::vector<std::string> out = Lines(run.out);
  ASSERT_EQ(out.size(), 4u) << run.out;
  EXPECT_EQ(CodeAndStatus(out[0]).second & 0x80, 0) << "nothing is lost before a write";
  EXPECT_EQ(CodeAndStatus(out[1]).first, 0);
  EXPECT_EQ(CodeAndStatus(out[1]).second & 0x80, 0x80);
  EXPECT_EQ(CodeAndStatus(out[2]).second & 0x80, 0x80);
  EXPECT_EQ(CodeAndStatus(out[3]).second & 0x80, 0x80);
  const std::vector<std::string> err = Lines(run.err);
  ASSERT_EQ(err.size(), 3u) << run.err;
  EXPECT_EQ(err[0], "ddsim: warning: writes will not be kept: state file " + state +
                        ": cannot create a temporary file: Not a directory");
  for (std::size_t i = 1; i < err.size(); ++i) {
    EXPECT_EQ(err[i], "ddsim: warning: a write is not kept: state file " + state +
                          ": cannot create a temporary file: Not a directory");
  }
}

TEST_F(Ddsim, HelpDocumentsEveryDeviceOption) {
  ProgramRun run = Start("--help", "");
  EXPECT_EQ(run.exit_code, 0);
  for (const OptionSpec& o : kDeviceOptions) EXPECT_NE(run.out.find(std::string(o.name)), std::string::npos) << o.name;
}

}  // namespace
}  // namespace sim
