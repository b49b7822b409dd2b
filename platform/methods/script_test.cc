// Run scripts: parsing, and playing them as the user and the device.
#include "platform/methods/script.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gnx/error.h"

namespace gnx::methods {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Kind = ScriptStep::Kind;

// The expected line numbers start at 3 because the comment line and the blank line are counted but
// yield no step. The "\r\n" line shows that the carriage return is dropped before "cancel" is
// read.
TEST(ParseScriptTest, EveryKindOfStep) {
  auto steps = ParseScript(
      "# answers for one run\n"
      "\n"
      "ok\n"
      "  select 1   # read again\n"
      "edit 12.5\n"
      "edit\n"
      "edit \"two words\"\n"
      "cancel\r\n"
      "reply 0\n"
      "reply 5,64,1 pressure=1.5 tag=\"A # B\" counter=70000\n"
      "abort\n",
      "run.txt");
  ASSERT_EQ(steps.size(), 9u);
  const std::pair<Kind, int> kinds[] = {{Kind::kOk, 3},    {Kind::kSelect, 4}, {Kind::kEdit, 5},
                                        {Kind::kEdit, 6},  {Kind::kEdit, 7},   {Kind::kCancel, 8},
                                        {Kind::kReply, 9}, {Kind::kReply, 10}, {Kind::kAbort, 11}};
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(steps[i].kind, kinds[i].first);
    EXPECT_EQ(steps[i].line, kinds[i].second);
  }
  // The kept text loses its leading indent but keeps the inner spaces and the trailing comment.
  EXPECT_EQ(steps[1].choice, 1);
  EXPECT_EQ(steps[1].text, "select 1   # read again");
  EXPECT_EQ(steps[2].value, Value(12.5));
  EXPECT_FALSE(steps[3].value) << "edit alone keeps the value";
  // The quotes that Words keeps in the word are removed by values::ParseValue.
  EXPECT_EQ(steps[4].value, Value("two words"));
  EXPECT_EQ(steps[6].reply.response_code, 0);
  EXPECT_TRUE(steps[6].reply.status.empty());
  const Reply& r = steps[7].reply;
  EXPECT_EQ(r.response_code, 5);
  EXPECT_THAT(r.status, ElementsAre(64, 1));
  // The expectations show ParseValue giving 70000 a 32-bit integer type. The "A # B" text survives
  // because the `#` sits inside quotes.
  EXPECT_EQ(r.values, (std::vector<std::pair<std::string, Value>>{
                          {"pressure", Value(1.5)}, {"tag", Value("A # B")}, {"counter", Value(std::int32_t{70000})}}));
}

// Each case expects a gnx::Error whose description contains the text, formatted as source, line
// and problem. HasSubstr lets a case check only the start of a long message.
TEST(ParseScriptTest, MalformedLinesNameFileLineAndProblem) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"ok\nchoose 1\n", "run.txt:2: unknown step 'choose' (the steps are ok, select, edit, cancel, reply and abort)"},
      {"select\n", "run.txt:1: select wants the number of an option (0 is the first)"},
      {"select one\n", "run.txt:1: select wants the number of an option"},
      {"select 1 2\n", "run.txt:1: too many words after 'select'"},
      {"ok now\n", "run.txt:1: too many words after 'ok'"},
      {"edit 1 2\n", "run.txt:1: too many words after 'edit'"},
      {"abort please\n", "run.txt:1: too many words after 'abort'"},
      {"reply\n", "run.txt:1: reply wants a response code"},
      {"reply 256\n", "run.txt:1: the response code must be a number from 0 to 255, not '256'"},
      {"reply x\n", "run.txt:1: the response code must be a number from 0 to 255, not 'x'"},
      {"reply 0,\n", "run.txt:1: a status byte must be a number from 0 to 255, not ''"},
      {"reply 0,-1\n", "run.txt:1: a status byte must be a number from 0 to 255, not '-1'"},
      {"reply 0 pressure\n", "run.txt:1: a received value is written NAME=VALUE, not 'pressure'"},
      {"reply 0 =5\n", "run.txt:1: a received value is written NAME=VALUE, not '=5'"},
      {"reply 0 1x=5\n", "run.txt:1: a received value is written NAME=VALUE, not '1x=5'"},
      {"\n\nedit \"open\n", "run.txt:3: a text in double quotes is not closed"},
      {"ok\x1b[2J\n", "run.txt:1: unknown step 'ok\\x1B[2J'"},
      {"reply 0\x07\n", "run.txt:1: the response code must be a number from 0 to 255, not '0\\x07'"},
  };
  // A case that does not throw is reported through ADD_FAILURE.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      ParseScript(c.text, "run.txt");
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_THAT(e.description(), HasSubstr(c.message));
    }
  }
}

// An empty line gives response code 0, and a leading "reply" is optional. A bad code throws
// gnx::Error, not the internal Problem.
TEST(ParseReplyTest, TheTerminalForm) {
  EXPECT_EQ(ParseReply("").response_code, 0);
  EXPECT_EQ(ParseReply("reply 6").response_code, 6);
  Reply r = ParseReply("0,16 pressure=2");
  EXPECT_THAT(r.status, ElementsAre(16));
  // A small integer parses as a 16-bit value here, unlike the 70000 in the test above.
  EXPECT_EQ(r.values.at(0).second, Value(std::int16_t{2}));
  EXPECT_THROW(ParseReply("zero"), Error);
}

class ScriptPlayerTest : public ::testing::Test {
 protected:
  // No release code is passed, so kDefaultReleaseCode is the one masked in the cases below.
  static ScriptPlayer Player(const char* text) { return ScriptPlayer(ParseScript(text, "s.txt"), "s.txt"); }
  Prompt prompt_{"Reset value?", nullptr};
  // The current value 4.0 is what a bare "edit" should give back.
  VariableView variable_{"simulation_current", "SIM", Value(4.0), kFloat, "mA"};
};

// Each call consumes exactly one step, in order. A mismatch would throw, so reaching the end shows
// every kind was matched.
TEST_F(ScriptPlayerTest, AnswersAndRepliesComeInScriptOrder) {
  auto player = Player("ok\nselect 2\nreply 0 x=1\nedit 12\nedit\ncancel\nedit 0.5\nedit\ncancel\nreply 7,1\n");
  player.Acknowledge(prompt_);
  EXPECT_EQ(player.SelectFromList(prompt_, {"a", "b", "c"}), 2);
  // The reply layout lists "x", so the step's x=1 passes the carry check.
  Reply r = player.Transact(Exchange{.command = 144, .reply = {"index", "x"}});
  EXPECT_EQ(r.values.at(0).first, "x");
  // "edit 12" comes back as the parsed 16-bit value; the player does not convert it to the
  // variable's float type.
  EXPECT_EQ(player.EditDeviceVariable(prompt_, variable_), Value(std::int16_t{12}));
  EXPECT_EQ(player.EditDeviceVariable(prompt_, variable_), Value(4.0)) << "edit alone keeps the current value";
  EXPECT_EQ(player.EditDeviceVariable(prompt_, variable_), std::nullopt);
  // For the local float, "edit 0.5" gives 0.5, a bare "edit" keeps the passed 1.0, and "cancel"
  // gives nothing.
  EXPECT_EQ(player.EditLocalFloat(prompt_, 1.0f), 0.5f);
  EXPECT_EQ(player.EditLocalFloat(prompt_, 1.0f), 1.0f);
  EXPECT_EQ(player.EditLocalFloat(prompt_, 1.0f), std::nullopt);
  // Command 145 carries no reply variables; "reply 7,1" names none, so it passes.
  EXPECT_EQ(player.Transact(Exchange{.command = 145}).response_code, 7);
  EXPECT_EQ(player.remaining(), 0u);
  EXPECT_FALSE(player.Requested());
}

TEST_F(ScriptPlayerTest, AbortIsRequestedOnceTheStepBeforeItIsDone) {
  auto player = Player("reply 0\nselect 0\nabort\nselect 1\n");
  EXPECT_FALSE(player.Requested());
  player.Transact(Exchange{.command = 144});
  EXPECT_FALSE(player.Requested());
  player.SelectFromList(prompt_, {"a", "b"});
  EXPECT_TRUE(player.Requested());
  EXPECT_EQ(player.remaining(), 1u);
  EXPECT_EQ(player.next_line(), 4);
  player.SelectFromList(prompt_, {"a", "b"});  // an abort method may still ask
  EXPECT_TRUE(player.Requested()) << "an abort stays requested";
  // The constructor's PassAborts makes a leading abort visible before any call.
  EXPECT_TRUE(Player("abort\n").Requested()) << "an abort first is requested before the method starts";
}

// The cases cover a wrong step kind, a non-number entry, selections out of range, uncarried reply
// values, masking of the release code, escaping, and running out of steps.
TEST_F(ScriptPlayerTest, AMethodAskingForSomethingElseFailsNamingTheLine) {
  struct Case {
    const char* script;
    std::function<void(ScriptPlayer&)> ask;
    const char* message;
  };
  Prompt p{"Reset value?", nullptr};
  VariableView v{"simulation_current", "SIM", Value(4.0), kFloat, ""};
  const Case cases[] = {
      {"select 0\n", [&](ScriptPlayer& s) { s.Acknowledge(p); },
       "s.txt:1: the method asks for 'ok' to acknowledge \"Reset value?\", the script has 'select 0'"},
      {"ok\n", [&](ScriptPlayer& s) { s.Transact(Exchange{.command = 145, .command_name = "write_unit_parameter"}); },
       "s.txt:1: the method asks for a reply to command 145 (write_unit_parameter), the script has 'ok'"},
      {"reply 0\n", [&](ScriptPlayer& s) { s.EditDeviceVariable(p, v); },
       "s.txt:1: the method asks for 'edit' or 'cancel' of simulation_current at \"Reset value?\", the script has "
       "'reply 0'"},
      {"edit high\n", [&](ScriptPlayer& s) { s.EditLocalFloat(p, 0); },
       "s.txt:1: this entry wants a number, not 'high'"},
      {"ok\nselect 2\n",
       [&](ScriptPlayer& s) {
         s.Acknowledge(p);
         s.SelectFromList(p, {"Yes", "No"});
       },
       "s.txt:2: 'select 2' is not one of the options shown at \"Reset value?\" (0 to 1)"},
      {"select -1\n",
       [&](ScriptPlayer& s) {
         s.SelectFromList(p, {"Yes", "No"});
       },
       "s.txt:1: 'select -1' is not one of the options shown"},
      {"select 0\n", [&](ScriptPlayer& s) { s.SelectFromList(p, {}); },
       "s.txt:1: the method shows no options to select from at \"Reset value?\""},
      {"reply 0 index=1 pressure=2.5\n",
       [&](ScriptPlayer& s) { s.Transact(Exchange{.command = 144, .command_name = "read_param", .reply = {"index"}}); },
       "s.txt:1: the reply to command 144 (read_param) does not carry 'pressure' (it carries index)"},
      {"\nreply 0 index=1\n", [&](ScriptPlayer& s) { s.Transact(Exchange{.command = 38}); },
       "s.txt:2: the reply to command 38 does not carry 'index' (it carries no variables)"},
      {"edit 839 # the code\n", [&](ScriptPlayer& s) { s.Acknowledge(p); },
       "s.txt:1: the method asks for 'ok' to acknowledge \"Reset value?\", the script has 'edit *** # the code'"},
      {"reply 0 locking=\"839\"\n", [&](ScriptPlayer& s) { s.SelectFromList(p, {"a"}); },
       "the script has 'reply 0 locking=\"***\"'"},
      {"edit \"\x1b[2J\"\n", [&](ScriptPlayer& s) { s.Acknowledge(p); }, "the script has 'edit \"\\x1B[2J\"'"},
      {"", [&](ScriptPlayer& s) { s.SelectFromList(p, {"a"}); },
       "s.txt: no step left for 'select N' at \"Reset value?\""},
      {"ok\nabort\n",
       [&](ScriptPlayer& s) {
         s.Acknowledge(p);
         s.Acknowledge(p);
       },
       "s.txt: no step left for 'ok' to acknowledge"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto player = Player(c.script);
    try {
      c.ask(player);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_THAT(e.description(), HasSubstr(c.message));
    }
  }
}

// ShowDelay and ShowResponseStatus have empty bodies, so the single ok step stays unused.
TEST_F(ScriptPlayerTest, DelaysAndResponseStatusTakeNoStep) {
  auto player = Player("ok\n");
  player.ShowDelay(3, prompt_);
  player.ShowResponseStatus(145, 7, "In write protect mode");
  EXPECT_EQ(player.remaining(), 1u);
}

}  // namespace
}  // namespace gnx::methods
