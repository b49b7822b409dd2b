// ddhost speaks one way: the real program, run as a user runs it (into a pipe, or in a
// terminal), against the embedded simulator and a data set of it.
#include "ddhost/output.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ddhost/failure.h"
#include "gnx/error.h"
#include "testing/child_process.h"
#include "testing/dev_full.h"
#include "testing/terminal_process.h"

namespace gnx::ddhost {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

std::vector<std::string> Program(std::vector<std::string> args) {
  // Every run gets the built binary and "--lang en" in front of the verb's arguments, so the
  // expected texts are the English ones.
  args.insert(args.begin(), {GNX_DDHOST_FILE, "--lang", "en"});
  return args;
}

std::string Joined(const std::vector<std::string>& args) {
  std::string s;
  // Only for the trace message: the arguments with single spaces between them, no quoting.
  for (const auto& a : args) s += (s.empty() ? "" : " ") + a;
  return s;
}

// A folder with a data set uploaded from the embedded simulator, a copy of it with the unit
// set to bar, and a script for the simulation method.
class OutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // One folder per test, named after the test, under the test temp directory.
    dir_ = std::filesystem::path(::testing::TempDir()) /
           ("ddhost_output_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // Leftovers from an earlier run of the same test are removed before the folder is made again.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  std::string File(const std::string& name, const std::string& text) const {
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the path is returned.
    std::ofstream(Path(name)) << text;
    return Path(name);
  }
  struct Run {
    int code;
    // The exit code and everything the program wrote.
    std::string output;  // standard output and error together, as a pipe gets them
  };
  static Run Piped(const std::vector<std::string>& args) {
    // Standard error goes into the same pipe, so messages and output are checked together as a
    // user piping the program would see them.
    gnx::testing::ChildProcess child(Program(args), gnx::testing::ChildProcess::Errors::kWithOutput);
    child.ReadToEnd(60s);
    // Up to 60 s to read the output to its end, then up to 10 s for the process to exit.
    const int code = child.Wait(10s);
    return {code, child.output()};
  }
  std::filesystem::path dir_;
};

// Each verb's output into a pipe: what it must show and what it must never show.
TEST_F(OutputTest, EveryVerbShowsValuesOneWayIntoAPipe) {
  const std::string plant = Path("plant.json");
  // The data set every later case reads, uploaded from the embedded simulator.
  ASSERT_EQ(Piped({"upload", plant, "--device", "sim"}).code, 0);
  const std::string bar = Path("bar.json");
  std::filesystem::copy_file(plant, bar);
  // The copy differs from the original in one variable, so diff has exactly one difference to show
  // and ends with 1.
  ASSERT_EQ(Piped({"dataset", "set", bar, "pressure_unit_edit=bar"}).code, 0);
  // The first script answers the method's edit with 12 and then aborts; the second answers with
  // text that is not a number, so the method fails and its abort methods run.
  const std::string script = File("sim.script", "edit 12\nabort\n");
  const std::string not_a_number = File("abc.script", "edit abc\n");
  struct Case {
    std::vector<std::string> args;
    int code;
    std::vector<std::string> shows;
    std::vector<std::string> never;
  };
  // Each case gives the arguments, the exit code, the texts that must appear and the texts that
  // must not. "mbar (8)" must never show, since a value is printed number first; a pipe must never
  // get "\r" redraws or escape sequences; the failing runs show no "(0x" error numbers.
  const Case cases[] = {
      {{"identify", "--device", "sim"}, 0, {"Dev id: 0x0A1B2C\n"}, {"662316"}},
      {{"scan", "--device", "sim"}, 0, {"device id 0x0A1B2C\n"}, {"polling address", "\r"}},
      {{"read", "simulation_current", "max_alarm_current", "pressure_unit", "--device", "sim"},
       0,
       {"SIM. CURRENT: 12.00 mA\n", "MAX. ALARMCURRENT: 22.00 mA\n", "SELECT PRESS.UNIT: 8 (mbar)\n"},
       {"mbar (8)"}},
      {{"write", "pressure_unit_edit=7", "--device", "sim"}, 0, {": 8 (mbar) -> 7 (bar)\n"}, {"mbar (8)"}},
      {{"watch", "damped_pressure", "--count", "1", "--interval", "0", "--device", "sim"},
       0,
       {"damped_pressure=0.0000 mbar"},
       {"\x1b["}},
      {{"menu", "CALIBRATION", "--device", "sim"},
       0,
       {"  SET OUTPUT DAMP.: 0.0 s  [pressure_damping]\n",
        "  MEASURED VALUE: 0 mbar  [measured_parameter, read-only]\n",
        "  SELECT PRESS.UNIT: 8 (mbar)  [pressure_unit_edit]\n"},
       {"mbar (8)"}},
      {{"upload", Path("again.json"), "--device", "sim"},
       0,
       {"upload: 61/62 items, 46/46 transactions, ", " items uploaded ("},
       {"upload: 60/62", "\r", "["}},
      {{"dataset", "show", plant}, 0, {"  SELECT PRESS.UNIT: 8 (mbar)  [pressure_unit_edit]\n"}, {"mbar (8)"}},
      {{"diff", plant, bar}, 1, {"[pressure_unit_edit]\n  A: 8 (mbar)\n  B: 7 (bar)\n"}, {"mbar (8)"}},
      {{"read", "no_such_variable", "--device", "sim"},
       1,
       {"ddhost: session: the device has no variable `no_such_variable`\n"},
       {"(0x", "schema"}},
      {{"read", "no_such_variable", "--json", "--device", "sim"},
       1,
       {R"({"schema":"ddhost-error/1","exitCode":1,"message":"the device has no variable `no_such_variable`",)",
        R"("source":"session","number":)"},
       {"ddhost: "}},
      {{"run", "sim_current", "--script", script, "--device", "sim"},
       0,
       {"SIM. CURRENT [", "\n> 12\n", "ddhost: sim_current ended after an abort\n"},
       {R"("op")"}},
      {{"run", "sim_current", "--script", script, "--transcript", "-", "--device", "sim"},
       0,
       {R"({"method":"sim_current","op":"begin")"},
       {"> 12"}},
      {{"run", "sim_current", "--transcript", "-", "--device", "sim"}, 2, {"--transcript - "}, {R"("op")"}},
      {{"run", "sim_current", "--script", not_a_number, "--device", "sim"},
       1,
       {"'abc' is not a number for 'simulation_current'; its abort methods ran: abort_simulation\n"},
       {"(0x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Joined(c.args));
    // Each case is a fresh process.
    const Run r = Piped(c.args);
    EXPECT_EQ(r.code, c.code) << r.output;
    for (const auto& s : c.shows) EXPECT_THAT(r.output, HasSubstr(s));
    for (const auto& n : c.never) EXPECT_THAT(r.output, Not(HasSubstr(n)));
  }
}

// In a terminal the same verbs redraw one progress line and show the dialogs, never JSON.
TEST_F(OutputTest, ATerminalSeesProgressAndDialogs) {
  const std::string script = File("sim.script", "edit 12\nabort\n");
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> shows;
    std::vector<std::string> never;
  };
  // On a terminal the upload redraws its line with "\r" and a bar and never prints the pipe's
  // summary line; scan redraws the address it is polling.
  const Case cases[] = {
      {{"upload", Path("plant.json"), "--device", "sim"},
       {"\rupload [", "[##############################] 61/62 items", "items uploaded ("},
       {"upload: 61/62 items, 46/46 transactions"}},
      {{"scan", "--device", "sim"}, {"\rpolling address 15 of 0-15"}, {}},
      {{"run", "sim_current", "--script", script, "--device", "sim"}, {"SIM. CURRENT [", "> 12"}, {R"("op")"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Joined(c.args));
    gnx::testing::TerminalProcess terminal(Program(c.args));
    // Finish gives the exit code after waiting up to 60 s.
    EXPECT_EQ(terminal.Finish(60s), 0) << terminal.output();
    for (const auto& s : c.shows) EXPECT_THAT(terminal.output(), HasSubstr(s));
    for (const auto& n : c.never) EXPECT_THAT(terminal.output(), Not(HasSubstr(n)));
  }
}

// Every --json document goes through the one writer: a lost standard output fails the verb.
TEST_F(OutputTest, JsonThatCannotBeWrittenFailsEveryVerb) {
  // The test needs a device on which every write fails.
  if (!gnx::testing::HaveDevFull()) GTEST_SKIP() << "no /dev/full here";
  const std::string plant = Path("plant.json");
  // The data set the diff and dataset show cases read.
  ASSERT_EQ(Piped({"upload", plant, "--device", "sim"}).code, 0);
  const std::string err_file = Path("full.err");
  // Each verb with --json, so that its output goes through WriteJson.
  const std::vector<std::string> verbs[] = {
      {"identify", "--json", "--device", "sim"},
      {"scan", "--json", "--device", "sim"},
      {"read", "tag", "--json", "--device", "sim"},
      {"watch", "tag", "--count", "1", "--interval", "0", "--json", "--device", "sim"},
      {"status", "--json", "--device", "sim"},
      {"menu", "CALIBRATION", "--json", "--device", "sim"},
      {"diff", plant, plant, "--json"},
      {"dataset", "show", plant, "--json"},
  };
  for (const auto& args : verbs) {
    SCOPED_TRACE(Joined(args));
    std::string command;
    // Arguments are wrapped in single quotes for the shell; standard output goes to /dev/full and
    // standard error to a file that is read back.
    for (const auto& a : Program(args)) command += "'" + a + "' ";
    command += "> " + std::string(gnx::testing::kDevFull) + " 2> '" + err_file + "'";
    const int status = std::system(command.c_str());
    // The program must end by itself, not by a signal, and with a code other than 0.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 0);
    std::ifstream in(err_file);
    const std::string err((std::istreambuf_iterator<char>(in)), {});
    EXPECT_THAT(err, HasSubstr("cannot write the output"));
    // find and rfind agree only when the message occurs once, so the failing verb and the final
    // flush in main do not both report it.
    EXPECT_EQ(err.find("cannot write the output"), err.rfind("cannot write the output")) << "said once: " << err;
  }
}

// The one place a verb's failure becomes its exit code and its line.
TEST(RunVerbTest, EachFailureEndsWithItsCodeAndOneLine) {
  // failure_code is the code the caller passes to RunVerb for its failures; code and line are the
  // exit code and the standard error text expected back.
  struct Case {
    const char* what;
    std::function<int()> verb;
    bool json;
    int failure_code;
    int code;
    std::string line;
  };
  const Case cases[] = {
      {"a verb that ends", [] { return kExitMalfunction; }, false, kExitFailure, kExitMalfunction, ""},
      {"a usage error", []() -> int { throw UsageError("--depth must be 0 or more"); }, false, kExitFailure, kExitUsage,
       "ddhost: --depth must be 0 or more\n"},
      {"a failure of diff", []() -> int { throw VerbError("no device"); }, false, kExitUsage, kExitUsage,
       "ddhost: no device\n"},
      {"a platform error", []() -> int { throw Error(kErrInvalidArg, "dataset", "plant.json: cut short"); }, false,
       kExitFailure, kExitFailure, "ddhost: dataset: plant.json: cut short\n"},
      {"any other exception", []() -> int { throw std::runtime_error("cannot open x.so"); }, false, kExitFailure,
       kExitFailure, "ddhost: cannot open x.so\n"},
      {"a message that took in another error's what()",
       []() -> int { throw std::runtime_error("command 3 cannot be sent: wire: too long (0x80070057); given up"); },
       false, kExitFailure, kExitFailure, "ddhost: command 3 cannot be sent: wire: too long; given up\n"},
      {"a platform error in JSON", []() -> int { throw Error(kErrInvalidArg, "dataset", "cut short"); }, true,
       kExitFailure, kExitFailure,
       R"({"schema":"ddhost-error/1","exitCode":1,"message":"cut short","source":"dataset","number":2147942487})"
       "\n"},
      {"a usage error in JSON", []() -> int { throw UsageError("bad"); }, true, kExitFailure, kExitUsage,
       R"({"schema":"ddhost-error/1","exitCode":2,"message":"bad","source":null,"number":null})"
       "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::ostringstream err;
    // Fields not named in the designated initializers keep their defaults.
    EXPECT_EQ(RunVerb({.err = err, .json = c.json, .failure_code = c.failure_code}, c.verb), c.code);
    EXPECT_EQ(err.str(), c.line);
  }
}

TEST(ExitCodesTest, HelpListsEveryCodeOfTheTable) {
  gnx::testing::ChildProcess child({GNX_DDHOST_FILE, "--help"}, gnx::testing::ChildProcess::Errors::kWithOutput);
  child.ReadToEnd(10s);
  EXPECT_EQ(child.Wait(10s), 0);
  for (const ExitCodeRow& row : kExitCodes) {
    // Each row of kExitCodes must appear in --help as "  CODE  NAME: ".
    EXPECT_THAT(child.output(), HasSubstr("  " + std::to_string(row.code) + "  " + std::string(row.name) + ": "));
  }
}

TEST(ValueTextTest, NumberThenUnitThenTheEntryText) {
  struct Case {
    const char* display;
    const char* text;
    const char* unit;
    const char* shown;
  };
  // An entry text goes in parentheses after the number, a unit follows it after a space; with no
  // number a unit alone gives "(none)", while an entry text is shown by itself.
  const Case cases[] = {
      {"8", "mbar", "", "8 (mbar)"},   {"1000.0000", "", "mbar", "1000.0000 mbar"},
      {"12.00", "", "mA", "12.00 mA"}, {"1", "MIN. ALARM", "", "1 (MIN. ALARM)"},
      {"", "", "mbar", "(none)"},      {"", "OFF", "", "OFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(ValueText(c.display, c.text, c.unit), c.shown);
  }
}

}  // namespace
}  // namespace gnx::ddhost
