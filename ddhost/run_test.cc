// ddhost run against the module itself: scripts, transcripts, the terminal, the release code.
#include "ddhost/run.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "ddhost/cli.h"
#include "hart/status.h"
#include "platform/methods/transcript.h"
#include "platform/session/session.h"
#include "sim/in_process.h"
#include "testing/ddhost_runner.h"
#include "testing/ddsim_process.h"
#include "testing/module_fixture.h"

namespace gnx::ddhost {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

std::string WriteFile(const std::string& name, const std::string& text) {
  auto path = std::filesystem::path(::testing::TempDir()) / name;
  std::ofstream(path, std::ios::binary) << text;
  return path.string();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Sets or clears GNX_RELEASE_CODE for one test.
class ReleaseCode {
 public:
  explicit ReleaseCode(const char* value) {
    if (value) {
      setenv("GNX_RELEASE_CODE", value, 1);
    } else {
      unsetenv("GNX_RELEASE_CODE");
    }
  }
  ~ReleaseCode() { unsetenv("GNX_RELEASE_CODE"); }
};

TEST(DdhostRunTest, AnEditActionRunsToItsEndWithItsTranscript) {
  // The golden transcript below has no send and no dialog, so this method needs no step and an
  // empty script is enough; the run still ends with code 0.
  std::string empty = WriteFile("empty.txt", "");
  Output r = RunDdhost({"run", "post_edit_linearisation_mode", "--set", "linearisation_mode=240", "--script", empty,
                        "--transcript", "-"});
  // ASSERT stops the test before the output is compared when the run failed, and streams err to
  // show why.
  ASSERT_EQ(r.code, 0) << r.err;
  // The five events are compared as exact strings, so key order, spacing and the result fields of
  // the JSON lines must match. The value 57 in iassign comes from the method itself, not from the
  // script.
  const char* golden[] = {
      R"({"method":"post_edit_linearisation_mode","op":"begin","args":{}})",
      R"({"method":"post_edit_linearisation_mode","op":"ivar_value","args":{"variable":"linearisation_mode"},"result":240})",
      R"({"method":"post_edit_linearisation_mode","op":"iassign","args":{"variable":"lin_units_edit","value":57}})",
      R"({"method":"post_edit_linearisation_mode","op":"save_values","args":{},"result":["lin_units_edit"]})",
      R"({"method":"post_edit_linearisation_mode","op":"end","args":{},"result":{"saved":true,"rolled_back":[]}})",
  };
  EXPECT_THAT(Lines(r.out), ElementsAreArray(golden));
  EXPECT_EQ(r.err, "ddhost: post_edit_linearisation_mode ended\n");

  // The same arguments again, but with the transcript going to a file. Standard output must then
  // stay empty and the file must hold the same five lines, so a file and "-" get the same text.
  std::string file = (std::filesystem::path(::testing::TempDir()) / "edit.jsonl").string();
  Output to_file = RunDdhost({"run", "post_edit_linearisation_mode", "--set", "linearisation_mode=240", "--script",
                              empty, "--transcript", file});
  ASSERT_EQ(to_file.code, 0) << to_file.err;
  EXPECT_EQ(to_file.out, "");
  std::ifstream written(file);
  std::stringstream text;
  text << written.rdbuf();
  EXPECT_THAT(Lines(text.str()), ElementsAreArray(golden));
}

// A scripted run of a dynamic display: every delay it asks for is noted on the script's clock
// and in the transcript, and none is waited for.
TEST(DdhostRunTest, AScriptedDynamicDisplayWaitsOnTheScriptsClock) {
  // Steps are used in order: three replies for the reads, then the abort request, then the
  // selection. Text after '#' is a comment, because the run accepts these lines as they stand.
  const std::string script = WriteFile("last_diag.txt",
                                       "reply 0 last_diagnostic=7\n"
                                       "reply 0 last_diagnostic=8\n"
                                       "reply 0 last_diagnostic=9\n"
                                       "abort\n"
                                       "select 1                      # keep the value\n");
  Options options;
  options.item = "last_diag_meth";
  options.script = script;
  // "-" is allowed here only because a script is given, so the terminal's dialogs are not on
  // standard output.
  options.transcript = "-";
  options.language = "en";
  // This clock is passed as script_clock. The run records each sleep on it and does not wait, so
  // the test takes no real seconds.
  hart::ManualClock clock;
  std::istringstream in;
  std::ostringstream out, err;
  // The code is 0 even though the script aborts: a run that ends after an abort counts as run to
  // its end, not as failed.
  ASSERT_EQ(RunMethodCommand(options, in, out, err, &clock), 0) << err.str();
  EXPECT_EQ(err.str(), "ddhost: last_diag_meth ended after an abort\n");

  std::vector<std::int32_t> delays;
  std::vector<std::string> shown;
  for (const std::string& line : Lines(out.str())) {
    auto event = nlohmann::json::parse(line);
    // Only delayfor events are kept. Their seconds and prompts are collected in the order the
    // method asked for them.
    if (event["op"] != "delayfor") continue;
    delays.push_back(event["args"]["seconds"]);
    shown.push_back(event["args"]["prompt"]);
  }
  // Two delays of 3 seconds are expected from three scripted replies.
  EXPECT_EQ(delays, (std::vector<std::int32_t>{3, 3}));
  std::vector<std::chrono::milliseconds> waited;
  waited.reserve(delays.size());
  // sleeps() holds milliseconds, so each 3 s turns into 3000 ms through the chrono conversion
  // before the vectors are compared.
  for (std::int32_t seconds : delays) waited.emplace_back(std::chrono::seconds(seconds));
  EXPECT_EQ(clock.sleeps(), waited) << "every delay went to the script's clock";
  ASSERT_EQ(shown.size(), 2u);
  // The first delay's prompt shows the first reply's value 7, in the layout the method formats.
  EXPECT_THAT(shown[0], HasSubstr("LAST DIAGNOSTIC      >   7"));
}

// A response code shown and an abort at the second prompt of a calibration loop.
TEST(DdhostRunTest, ACalibrationLoopEndsThroughTheScriptsAbort) {
  // The trailing "ok" is step 10 and is never used, because the abort at step 9 ends the method.
  // "reply 9" gives command 43 a nonzero response code, which shows up as a status dialog.
  std::string script = WriteFile("bias.txt",
                                 "reply 0 damped_pressure=0.5   # loop head: parameter 151\n"
                                 "select 0                      # set as bias\n"
                                 "reply 9                       # command 43 refused\n"
                                 "reply 0\nreply 0\nreply 0\n"
                                 "reply 0 damped_pressure=0.25\n"
                                 "select 1                      # read again, and abort there\n"
                                 "abort\n"
                                 "ok\n");
  // "--lang en" comes before the verb as a global option. "--set pressure_unit=7" fixes the unit
  // that the expected prompts below show.
  Output r = RunDdhost(
      {"--lang", "en", "run", "automatic_bias", "--set", "pressure_unit=7", "--script", script, "--transcript", "-"});
  ASSERT_EQ(r.code, 0) << r.err;
  auto lines = Lines(r.out);
  std::vector<std::string> dialogs;
  for (const auto& line : lines) {
    auto e = nlohmann::json::parse(line);
    if (e["op"] == "select_from_list") dialogs.push_back(e["args"]["prompt"]);
    // dump() turns the JSON number into text, so response code 9 becomes "status 9".
    if (e["op"] == "display_response_status") dialogs.push_back("status " + e["args"]["code"].dump());
  }
  // The order is the first selection with 0.5 written to four decimals, then the refused command's
  // status, then the second selection with 0.25.
  EXPECT_THAT(dialogs, ElementsAreArray({"Current applied process value:       >0.5000 bar", "status 9",
                                         "Current applied process value:       >0.2500 bar"}));
  // The end event is still the last line after an abort.
  EXPECT_THAT(lines.back(), HasSubstr(R"("op":"end")"));
  EXPECT_EQ(r.err,
            "ddhost: " + script + ": 1 step(s) not used, from line 10\nddhost: automatic_bias ended after an abort\n");
}

TEST(DdhostRunTest, TheReleaseCodeNeverReachesTheTranscript) {
  // The cast gives the list one element type, so it can hold the null case (no setting) and a set
  // code.
  for (const char* setting : {static_cast<const char*>(nullptr), "4321"}) {
    SCOPED_TRACE(setting ? setting : "(default)");
    // The guard lasts one iteration; its destructor unsets the variable before the next case.
    ReleaseCode code(setting);
    // With no setting the test hides 839, the code it expects to be used when the variable is
    // unset.
    std::string hidden = setting ? setting : "839";
    std::string script = WriteFile("download.txt",
                                   "reply 0 instr_and_softw_no_DIAGNOSTIC=7371\n"
                                   "reply 0 security_locking_DIAGNOSTIC=" +
                                       hidden +
                                       "\n"
                                       "reply 0\nreply 0\n");
    Output r = RunDdhost({"run", "__GNX__pre_download", "--set", "instr_and_softw_no_ENUM=7371", "--script", script,
                          "--transcript", "-"});
    ASSERT_EQ(r.code, 0) << r.err;
    // The code must not appear anywhere on standard output. Both the assign event and the received
    // values of the send show "***" instead.
    EXPECT_THAT(r.out, Not(HasSubstr(hidden)));
    EXPECT_THAT(r.out, HasSubstr(R"({"variable":"security_locking","value":"***"})"));
    EXPECT_THAT(r.out, HasSubstr(R"("security_locking":"***"},"response_code":0)"));
  }
}

TEST(DdhostRunTest, ScriptProblemsAreClearErrors) {
  struct Case {
    const char* method;
    const char* script;  // null: a file that does not exist
    std::string message;
  };
  // Each case fails with exit code 1 and a message naming the cause: an unknown step with its
  // line, a response code above 255, an unreadable file, an empty script where a reply is needed,
  // a step of the wrong kind, and an unknown method.
  const Case cases[] = {
      {"__GNX__ResetCCFMethod", "reply 0\nrepyl 0\n", "bad.txt:2: unknown step 'repyl'"},
      {"__GNX__ResetCCFMethod", "reply 300\n", "bad.txt:1: the response code must be a number from 0 to 255"},
      {"__GNX__ResetCCFMethod", nullptr, "cannot read the script"},
      {"__GNX__ResetCCFMethod", "", "__GNX__ResetCCFMethod failed: script: "},
      {"__GNX__ResetCCFMethod", "ok\n", "bad.txt:1: the method asks for a reply to command 38"},
      {"no_such_method", "", "no_such_method failed: the device has no method 'no_such_method'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // A null script is a path inside a folder that does not exist, so the read fails.
    std::string path = c.script ? WriteFile("bad.txt", c.script) : std::string("/nonexistent/bad.txt");
    Output r = RunDdhost({"run", c.method, "--script", path});
    EXPECT_EQ(r.code, 1);
    EXPECT_THAT(r.err, HasSubstr(c.message));
  }
  // A --set that names an unknown variable fails before the method runs, and the message names
  // that variable.
  Output r = RunDdhost({"run", "__GNX__ResetCCFMethod", "--script", WriteFile("bad.txt", ""), "--set", "nothing=1"});
  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(r.err, HasSubstr("the device has no variable 'nothing'"));
}

// What a script gives must fit what the method asks, and the release code stays out of
// every message about it.
TEST(DdhostRunTest, ScriptAnswersThatDoNotFitFailNamingTheLine) {
  struct Case {
    const char* method;
    const char* script;
    std::string message;
  };
  // The cases are a selection outside the options shown, a value that is not a number, a reply
  // naming a variable the command does not carry, a step holding the release code (shown as ***),
  // and an escape character that must appear escaped.
  const Case cases[] = {
      {"automatic_bias", "reply 0 damped_pressure=0.5\nselect 5\n",
       "bad.txt:2: 'select 5' is not one of the options shown at"},
      {"automatic_bias", "reply 0 damped_pressure=hello\n", "'hello' is not a number for 'damped_pressure'"},
      {"automatic_bias", "reply 0 security_locking=1\n", "bad.txt:1: the reply to command"},
      {"__GNX__ResetCCFMethod", "edit 839\n",
       "bad.txt:1: the method asks for a reply to command 38 "
       "(reset_configuration_change_flag), the script has 'edit ***'"},
      {"__GNX__ResetCCFMethod", "edit \"\x1b[2J\"\n", "the script has 'edit \"\\x1B[2J\"'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    Output r = RunDdhost({"run", c.method, "--set", "pressure_unit=7", "--script", WriteFile("bad.txt", c.script)});
    EXPECT_EQ(r.code, 1);
    EXPECT_THAT(r.err, HasSubstr(c.message));
    // No case may let the release code or a raw escape byte reach either stream, including inside
    // an error message.
    EXPECT_THAT(r.out + r.err, Not(HasSubstr("839")));
    EXPECT_THAT(r.out + r.err, Not(HasSubstr("\x1b")));
  }
  // A folder given as the script has its own message, distinct from a missing file.
  Output r = RunDdhost({"run", "__GNX__ResetCCFMethod", "--script", ::testing::TempDir()});
  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(r.err, HasSubstr("cannot read the script '" + ::testing::TempDir() + "': it is a folder"));
}

// A run that cannot start leaves an earlier transcript as it was; one that runs replaces it
// whole.
TEST(DdhostRunTest, AnEarlierTranscriptSurvivesARunThatCannotStart) {
  std::string file = (std::filesystem::path(::testing::TempDir()) / "kept.jsonl").string();
  std::string empty = WriteFile("empty.txt", "");
  // Each entry fails before any method starts: an unknown method, an unknown variable, a --set
  // without '=', a missing script, a bad script line, or a module that cannot be loaded.
  const std::vector<std::string> cannot_start[] = {
      {"run", "nosuch", "--script", empty},
      {"run", "__GNX__ResetCCFMethod", "--set", "nothing=1", "--script", empty},
      {"run", "__GNX__ResetCCFMethod", "--set", "garbage", "--script", empty},
      {"run", "__GNX__ResetCCFMethod", "--script", "/nonexistent/script.txt"},
      {"run", "__GNX__ResetCCFMethod", "--script", WriteFile("broken.txt", "repyl 0\n")},
      {"--module", "/nonexistent.so", "run", "__GNX__ResetCCFMethod", "--script", empty},
  };
  for (const auto& args : cannot_start) {
    // args[1] is the method name in most entries; in the --module entry it is the module path.
    SCOPED_TRACE(args[1] + " " + args.back());
    // Every case starts from the same earlier content, so a case that touched the file would show
    // up on its own.
    std::ofstream(file, std::ios::trunc) << "earlier\n";
    std::vector<std::string> with = args;
    // --transcript goes last, after any other options, and points at the file that must survive.
    with.insert(with.end(), {"--transcript", file});
    Output r = RunDdhost(with);
    EXPECT_EQ(r.code, 1);
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "earlier\n");
  }
  // A run that starts replaces the earlier text whole: the first line becomes the begin event, not
  // "earlier".
  Output r =
      RunDdhost({"run", "__GNX__ResetCCFMethod", "--script", WriteFile("ok.txt", "reply 0\n"), "--transcript", file});
  EXPECT_EQ(r.code, 0) << r.err;
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_THAT(Lines(text).front(), HasSubstr(R"("op":"begin")"));
  // All entries of the temp folder are counted against those whose names lack ".tmp-". The two
  // counts are equal only if no such temporary sits beside the transcript.
  EXPECT_EQ(
      std::distance(std::filesystem::directory_iterator(::testing::TempDir()), std::filesystem::directory_iterator()),
      std::count_if(std::filesystem::directory_iterator(::testing::TempDir()), std::filesystem::directory_iterator(),
                    [](const auto& e) { return e.path().filename().string().find(".tmp-") == std::string::npos; }))
      << "no temporary file is left";
}

// Without a script the terminal asks; the reply is typed in the script's form.
TEST(DdhostRunTest, TheTerminalAsksForDialogsAndReplies) {
  Options options;
  options.item = "__GNX__ResetCCFMethod";
  options.language = "en";
  // "bogus" is rejected as a response code and asked again, and "6" is then taken as the reply.
  std::istringstream in("bogus\n6\n");
  std::ostringstream out, err;
  // No script_clock is passed, so the default null is used, as in the terminal form.
  ASSERT_EQ(RunMethodCommand(options, in, out, err), 0) << err.str();
  // Input is not echoed because it comes from a stringstream. That is why each reply prompt is
  // followed directly by either the reason or the status line for code 6.
  EXPECT_EQ(out.str(),
            "command 38 (reset_configuration_change_flag), transaction 0\n"
            "reply (CODE[,STATUS...] [NAME=VALUE]..., Enter for 0): the response code must be a number from 0 to "
            "255, not 'bogus'\n"
            "reply (CODE[,STATUS...] [NAME=VALUE]..., Enter for 0): "
            "command 38: response code 6: Field device specific error\n");
  EXPECT_EQ(err.str(), "ddhost: __GNX__ResetCCFMethod ended\n");
}

TEST(TerminalUiTest, AnswersAndTheCautiousAnswerAtTheEndOfInput) {
  // Trace of the input: 7 and x do not fit two options and 1 is chosen. Enter keeps the value, 2.5
  // is the local float, "cancel" cancels, and 12 is the last entry. After that the input ends.
  std::istringstream in("7\nx\n1\n\n2.5\ncancel\n12\n");
  std::ostringstream out;
  TerminalUi ui(in, out, 839);
  methods::Prompt p{"Reset value?", nullptr};
  EXPECT_EQ(ui.SelectFromList(p, {"Yes", "No"}), 1) << "7 and x are asked again";
  // The current value 839.0 equals the release code, so the test can check that the shown value is
  // masked too.
  methods::VariableView v{"simulation_current", "SIM. CURRENT", Value(839.0), kFloat, "mA"};
  EXPECT_EQ(ui.EditDeviceVariable(p, v), Value(839.0)) << "Enter keeps the value";
  EXPECT_EQ(ui.EditLocalFloat(p, 1.0f), 2.5f);
  EXPECT_EQ(ui.EditDeviceVariable(p, v), std::nullopt);
  // The entry 12 is expected back as a 16-bit integer Value, not as the double the view holds.
  EXPECT_EQ(ui.EditDeviceVariable(p, v), Value(std::int16_t{12}));
  // Once the input is exhausted, the cautious answers follow: -1 for a selection, nullopt for an
  // entry, and Acknowledge returns without blocking.
  EXPECT_EQ(ui.SelectFromList(p, {"Yes", "No"}), -1) << "end of input";
  EXPECT_EQ(ui.EditLocalFloat(p, 1.0f), std::nullopt);
  ui.Acknowledge(p);
  // Both wrong choices get the same reason and a new "choice:" prompt.
  EXPECT_THAT(out.str(), HasSubstr("  0) Yes\n  1) No\nchoice: enter a number from 0 to 1\nchoice: enter a number"));
  EXPECT_THAT(out.str(), HasSubstr("SIM. CURRENT [*** mA] (Enter keeps it, 'cancel' cancels): "));
  EXPECT_THAT(out.str(), Not(HasSubstr("839")));
}

// A scripted entry that does not parse fails the run after the simulation went on: the
// abort method still runs (its reply comes from the script too) and the failure names it.
TEST(DdhostRunTest, AFailedRunNamesTheAbortMethodsThatRanAfterIt) {
  const std::string transcript = (std::filesystem::path(::testing::TempDir()) / "failed.jsonl").string();
  // The first reply answers the method's command and "edit abc" fails to parse. The last reply
  // answers abort_simulation's command, which still runs after the failure.
  Output r = RunDdhost({"run", "sim_current", "--script", WriteFile("abc.txt", "reply 0\nedit abc\nreply 0\n"),
                        "--transcript", transcript});
  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(r.err, HasSubstr("ddhost: sim_current failed: "));
  EXPECT_THAT(r.err, HasSubstr("'abc' is not a number"));
  // The failure message ends with the abort methods the host ran after the failure.
  EXPECT_THAT(r.err, HasSubstr("; its abort methods ran: abort_simulation\n"));
  std::ifstream in(transcript);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_THAT(text, HasSubstr(R"({"method":"abort_simulation","op":"send")"));
  EXPECT_THAT(text, HasSubstr(R"({"method":"abort_simulation","op":"end")"));
}

// An answer that does not parse is asked again with the reason; the end of input is an
// abort request that stays, and later dialogs answer at once without reading.
TEST(TerminalUiTest, AsksAgainForAValueThatDoesNotParseAndNotesTheEndOfInput) {
  // The first "abc" is rejected for the float, and 3.5 is taken. The second "abc" is accepted for
  // the packed-ASCII tag. The third entry finds the input at its end.
  std::istringstream in("abc\n3.5\nabc\n");
  std::ostringstream out;
  TerminalUi ui(in, out, 839);
  methods::Prompt p{"Current?", nullptr};
  methods::VariableView current{"simulation_current", "SIM. CURRENT", Value(12.0), kFloat, "mA"};
  methods::VariableView tag{"tag", "TAG", Value("A"), kPackedAscii, ""};
  EXPECT_EQ(ui.EditDeviceVariable(p, current), Value(3.5));
  EXPECT_THAT(out.str(), HasSubstr("'abc' is not a number\n"));
  EXPECT_EQ(ui.EditDeviceVariable(p, tag), Value("abc")) << "a text where a text is wanted";
  EXPECT_FALSE(ui.InputEnded());
  EXPECT_EQ(ui.EditDeviceVariable(p, current), std::nullopt);
  EXPECT_TRUE(ui.InputEnded());
  // This clears EOF and gives new input. Because InputEnded stays true, SelectFromList must not
  // read, so the read position stays at 0.
  in.clear();
  in.str("1\n");  // nothing is read once the input has ended
  EXPECT_EQ(ui.SelectFromList(p, {"Yes", "No"}), -1);
  EXPECT_TRUE(ui.InputEnded());
  EXPECT_EQ(in.tellg(), 0);
}

// The end of the terminal's input, at a reply or at a dialog, is an abort request: the run
// ends at once after the abort method (which switches the simulation off) and counts as
// ended after an abort, not as failed.
TEST(DdhostRunTest, TheEndOfTheTerminalsInputAbortsTheRun) {
  // With empty input the end comes at the first reply. With one newline, Enter answers that reply
  // with code 0 and the end comes at the next dialog.
  struct Case {
    const char* name;
    const char* input;
  } cases[] = {
      {"at the first reply", ""},
      {"at the first dialog", "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Options options;
    options.item = "sim_current";
    options.language = "en";
    options.transcript = (std::filesystem::path(::testing::TempDir()) / "ended.jsonl").string();
    std::istringstream in(c.input);
    std::ostringstream out, err;
    // The end of input is an abort request, so the code is 0 and the message says "ended after an
    // abort", not "failed".
    EXPECT_EQ(RunMethodCommand(options, in, out, err), 0) << err.str();
    EXPECT_EQ(err.str(), "ddhost: sim_current ended after an abort\n");
    std::ifstream file(options.transcript);
    std::string text((std::istreambuf_iterator<char>(file)), {});
    // The begin and end events of abort_simulation show that the abort method ran through.
    EXPECT_THAT(text, HasSubstr(R"({"method":"abort_simulation","op":"begin")"));
    EXPECT_THAT(text, HasSubstr(R"({"method":"abort_simulation","op":"end")"));
  }
}

// The same against a device: the simulation goes on, the input ends at the first entry, and
// the abort method switches the simulation off on the device.
TEST(TerminalUiTest, TheEndOfInputEndsARunOnADeviceThroughItsAbortMethods) {
  // The session is built by hand: a host over the linked module's data model, and a simulated
  // device reached in-process. The device's clock is separate from the method's delay clock.
  auto module = gnx::testing::LinkedModule();
  ref::Host host(&module->data_model());
  host.InitAll();
  sim::ManualClock clock;
  sim::Device device({}, clock);
  sim::InProcessTransport transport(device, clock);
  session::Session session(host, transport, {});
  std::istringstream in("");
  std::ostringstream out;
  TerminalUi ui(in, out, 839);
  // This abort source only reflects the terminal's flag, as the run's own abort source does.
  class InputAbort final : public methods::AbortSource {
   public:
    explicit InputAbort(const TerminalUi& ui) : ui_(ui) {}
    bool Requested() override { return ui_.InputEnded(); }

   private:
    const TerminalUi& ui_;
  } abort(ui);
  hart::ManualClock wait;
  std::ostringstream lines;
  methods::JsonLinesTranscript transcript(lines);
  methods::ServiceParts parts;
  parts.ui = &ui;
  parts.abort = &abort;
  parts.clock = &wait;
  parts.transcript = &transcript;
  // The input is empty, so the first entry ends the input and raises the abort request.
  methods::RunResult r = session.Run("sim_current", parts);
  // An aborted run is still ok; abort_requested tells it apart from a run that finished on its
  // own.
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(r.abort_requested);
  EXPECT_THAT(lines.str(), HasSubstr(R"({"method":"abort_simulation","op":"end")"));
  // Both the device state and the status of command 2 must show the loop current no longer fixed,
  // so the abort method reached the device.
  EXPECT_FALSE(device.Read().fixed) << "the simulation is off again";
  EXPECT_EQ(device.Execute(hart::MasterRole::kPrimary, 2, {}).status & hart::kLoopCurrentFixed, 0);
}

// The program itself with its standard input closed (</dev/null), on the embedded device and
// on a ddsim over HART-IP: the run ends at once, after the abort method, as after an abort.
TEST(DdhostRunTest, TheProgramOnADeviceEndsWhenItsInputIsClosed) {
  // Port 0 lets ddsim pick a free port, and the HART-IP address comes from its ready line.
  gnx::testing::DdsimProcess ddsim({"--listen", "127.0.0.1:0"});
  const std::string at = gnx::testing::DdsimProcess::HartIpAt(ddsim.ReadyLine());
  ASSERT_FALSE(at.empty());
  const std::string folder = ::testing::TempDir();
  // The same command runs against the embedded simulator and against ddsim over HART-IP.
  for (const std::string& device : std::vector<std::string>{"sim", "hartip://" + at}) {
    SCOPED_TRACE(device);
    const std::string transcript = (std::filesystem::path(folder) / "closed.jsonl").string();
    const std::string err_file = (std::filesystem::path(folder) / "closed.err").string();
    // `timeout` bounds a run that would never end.
    std::string cmd = "timeout 60 '" + std::string(GNX_DDHOST_FILE) + "' run sim_current --device '";
    cmd += device;
    cmd += "' --transcript '";
    cmd += transcript;
    // Standard input is closed through /dev/null, standard output is discarded, and standard error
    // goes to a file so it can be compared.
    cmd += "' </dev/null >/dev/null 2>'";
    cmd += err_file;
    cmd += "'";
    int status = std::system(cmd.c_str());
    // WIFEXITED is false when the process was killed by a signal, for example by timeout.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::ifstream err_in(err_file);
    std::string err((std::istreambuf_iterator<char>(err_in)), {});
    // Only the embedded device writes its note line first.
    const std::string note = device == "sim" ? "ddhost: device sim: the simulated transmitter inside ddhost; what is "
                                               "written to it lasts only for this run\n"
                                             : "";
    EXPECT_EQ(err, note + "ddhost: sim_current ended after an abort\n");
    std::ifstream in(transcript);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_THAT(text, HasSubstr(R"({"method":"abort_simulation","op":"end")"));
  }
  // ddsim must still be running and stop with exit code 0 after both runs.
  EXPECT_EQ(ddsim.Stop(), 0);
}

}  // namespace
}  // namespace gnx::ddhost
