// The transcript of a run: one JSON line per builtin call, and the release code never in it.
#include "platform/methods/transcript.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>

#include "platform/methods/runner.h"
#include "testing/test_device.h"

namespace gnx::methods {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::ServicesFixture;

// A transfer hook in miniature: opens the locking with the release code, writes it and
// reads the echo back, then shows it.
void OpenLocking(IKernel&, IComponentModel& cm, const std::string& name, HostObjectPtr& obj, Flag&) {
  auto ctx = cm.CreateMethodContext(obj, name);
  ctx->StatusHandlingA(255, 0);
  ctx->StatusHandlingD(0);
  // 839 is the code when GNX_RELEASE_CODE is unset, so this value is masked in the golden rows but
  // appears plainly under code 4711.
  ctx->lassign("locking", 839);
  ctx->iassign("index", 153);
  // Its result row shows both the sent locking value and the reply's echo, each masked.
  ctx->send_command_trans(145, 2);
  std::int32_t echo = ctx->lvar_value("locking_echo");
  std::array<std::int32_t, 3> ids{ctx->VarId("locking_echo"), ctx->VarId("index"), 0};
  // The ids fill %{0} and %{1}; the text after |de| is the German prompt, which the run uses when
  // it starts with "de".
  ctx->acknowledge("Echo %{0} at %{1}|de|Echo %{0} bei %{1}", ids);
  float f = static_cast<float>(echo);
  // The echo is the edit's starting value; the golden row expects it masked both as argument and
  // as result.
  ctx->get_local_var_value("Code", {}, f);
  ctx->save_values();
}

class TranscriptTest : public ::testing::Test, public ServicesFixture {
 protected:
  void SetUp() override { module.AddMethod("open_locking", OpenLocking); }
};

TEST_F(TranscriptTest, GoldenRowsOfARun) {
  Start();
  // The only queued reply echoes the code as locking_echo, so lvar_value reads 839 and its row
  // must show "***".
  link.replies.push_back(
      Reply{.response_code = 0, .status = {0}, .values = {{"locking_echo", Value(std::int32_t{839})}}});
  // One edit answer without a value; the golden row expects rc 1 with the code still in place,
  // masked.
  ui.float_edits = {std::nullopt};
  ASSERT_TRUE(RunMethod(host(), "open_locking", services()).ok);
  const char* golden[] = {
      R"({"method":"open_locking","op":"begin","args":{}})",
      R"({"method":"open_locking","op":"StatusHandlingA","args":{"mask":255,"action":0}})",
      R"({"method":"open_locking","op":"StatusHandlingD","args":{"action":0}})",
      R"({"method":"open_locking","op":"lassign","args":{"variable":"locking","value":"***"}})",
      R"({"method":"open_locking","op":"iassign","args":{"variable":"index","value":153}})",
      R"({"method":"open_locking","op":"send_command_trans","args":{"command":145,"transaction":2},"result":{"name":"write_param","transaction":2,"sent":{"index":153,"locking":"***"},"response_code":0,"status":[0],"received":{"locking_echo":"***"}}})",
      R"({"method":"open_locking","op":"lvar_value","args":{"variable":"locking_echo"},"result":"***"})",
      R"({"method":"open_locking","op":"VarId","args":{"variable":"locking_echo"},"result":5})",
      R"({"method":"open_locking","op":"VarId","args":{"variable":"index"},"result":6})",
      R"({"method":"open_locking","op":"acknowledge","args":{"prompt":"Echo *** at 153","ids":[5,6,0]}})",
      R"({"method":"open_locking","op":"get_local_var_value","args":{"prompt":"Code","ids":[],"value":"***"},"result":{"rc":1,"value":"***"}})",
      R"({"method":"open_locking","op":"save_values","args":{},"result":["locking","index"]})",
      R"({"method":"open_locking","op":"end","args":{},"result":{"saved":true,"rolled_back":[]}})",
  };
  // ElementsAreArray checks count and order, so one extra, missing or reordered builtin call fails
  // the test.
  EXPECT_THAT(TranscriptLines(), ElementsAreArray(golden));
  EXPECT_EQ(ui.shown.front(), "acknowledge: Echo *** at 153") << "nor does a prompt show it";
  EXPECT_EQ(values().Get("locking"), Value(std::int32_t{839})) << "masking is for the eyes only";
}

TEST_F(TranscriptTest, TheReleaseCodeComesFromTheSettingAndOnlyItIsMasked) {
  // With the code set to 4711 and German prompts, 839 is an ordinary number and must appear as is.
  Start("de", 4711);
  link.replies.push_back(Reply{.values = {{"locking_echo", Value(std::int32_t{4711})}}});
  ASSERT_TRUE(RunMethod(host(), "open_locking", services()).ok);
  std::string all;
  for (const auto& line : TranscriptLines()) all += line + "\n";
  EXPECT_THAT(all, HasSubstr(R"("value":839)"));
  // 4711 reaches the transcript only through the echo (received, lvar_value, the edit), and all of
  // those must be masked.
  EXPECT_THAT(all, Not(HasSubstr("4711")));
  EXPECT_THAT(all, HasSubstr(R"("prompt":"Echo *** bei 153")"));
}

TEST(MaskerTest, HidesEveryFormOfTheCode) {
  Masker m(839);
  struct Case {
    Value v;
    bool hidden;
  };
  // "code 839" holds a space and is rejected as a whole, while "0839" parses to 839; -839 differs
  // in sign and stays visible.
  const Case cases[] = {
      {Value(std::int16_t{839}), true},
      {Value(std::int32_t{839}), true},
      {Value(839.0), true},
      {Value("839"), true},
      {Value("0839"), true},
      {Value(839.5), false},
      {Value(std::int16_t{838}), false},
      {Value("code 839"), false},
      {Value(), false},
      {Value(std::int16_t{-839}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.v.Describe());
    EXPECT_EQ(m.Hides(c.v), c.hidden);
    // Json masks exactly when Hides does.
    EXPECT_EQ(m.Json(c.v) == kMaskedValue, c.hidden);
  }
  // An empty value becomes JSON null, and a text that is no number stays a string.
  EXPECT_EQ(m.Json(Value()), nullptr);
  EXPECT_EQ(m.Json(Value("x")), "x");
}

TEST(MaskerTest, MessagesLoseEveryNumberEqualToTheCode) {
  struct Case {
    std::int32_t code;
    const char* text;
    const char* masked;
  };
  // Whole words only: 8390, 839x, x839 and 83.9 are other words. With code 0, the lone "-", "."
  // and "e" do not parse and stay, while "0.0" after '=' is masked.
  const Case cases[] = {
      {839, "run.txt:4: the method asks for 'ok', the script has 'edit 839'",
       "run.txt:4: the method asks for 'ok', the script has 'edit ***'"},
      {839, "'reply 0 security_locking=839.0'", "'reply 0 security_locking=***'"},
      {839, "edit +839 or 8.39e2 or \"839\"", "edit *** or *** or \"***\""},
      {839, "edit 8390 or 839x or x839 or -839 or 83.9 or 0,839", "edit 8390 or 839x or x839 or -839 or 83.9 or 0,***"},
      {839, "", ""},
      {0, "reply 0 - . e x=0.0", "reply *** - . e x=***"},
      {-5, "edit -5 and 5", "edit *** and 5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Masker(c.code).Text(c.text), c.masked);
  }
}

TEST(ReleaseCodeTest, TheSettingOrElse839) {
  struct Case {
    const char* setting;  // null: not set
    std::int32_t code;
  };
  // "12ab", an empty setting and a value past the int32 range all fall back to 839, as does no
  // setting.
  const Case cases[] = {{nullptr, 839}, {"1234", 1234}, {"-5", -5}, {"12ab", 839}, {"", 839}, {"99999999999", 839}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting ? c.setting : "(unset)");
    if (c.setting) {
      // Overwrite is on, so each case replaces the previous setting.
      setenv("GNX_RELEASE_CODE", c.setting, 1);
    } else {
      unsetenv("GNX_RELEASE_CODE");
    }
    EXPECT_EQ(ReleaseCodeFromEnvironment(), c.code);
  }
  // Left unset, so later tests see the default code.
  unsetenv("GNX_RELEASE_CODE");
}

TEST(EventLineTest, BytesThatAreNotUtf8DoNotStopTheTranscript) {
  // A lone 0x8E byte is not valid UTF-8; nlohmann's default handler throws on dumping it.
  nlohmann::ordered_json e = {{"op", "acknowledge"}, {"args", {{"prompt", std::string("GED\x8eMPFT")}}}};
  // EF BF BD is U+FFFD encoded in UTF-8.
  EXPECT_EQ(EventLine(e), "{\"op\":\"acknowledge\",\"args\":{\"prompt\":\"GED\xEF\xBF\xBDMPFT\"}}");
}

}  // namespace
}  // namespace gnx::methods
