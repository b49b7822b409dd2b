#include "platform/methods/no_dialogs.h"

#include <gtest/gtest.h>

#include <functional>

#include "gnx/error.h"

namespace gnx::methods {
namespace {

TEST(NoDialogs, EveryDialogFailsNamingItsPromptAndWhatShowsOnlyPasses) {
  NoDialogs ui("transfer", "nobody to ask");
  const Prompt prompt{.text = "Set the loop to manual", .locals = nullptr};
  struct Case {
    const char* dialog;
    std::function<void()> call;
  } cases[] = {
      {"Acknowledge", [&] { ui.Acknowledge(prompt); }},
      {"SelectFromList",
       [&] {
         (void)ui.SelectFromList(prompt, {"a", "b"});
       }},
      {"EditDeviceVariable", [&] { (void)ui.EditDeviceVariable(prompt, VariableView{.name = "tag"}); }},
      {"EditLocalFloat", [&] { (void)ui.EditLocalFloat(prompt, 1.5f); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dialog);
    try {
      c.call();
      ADD_FAILURE() << "answered";
    } catch (const Error& e) {
      EXPECT_EQ(e.source(), "transfer");
      EXPECT_EQ(e.description(), "nobody to ask: \"Set the loop to manual\"");
      EXPECT_EQ(e.number(), kErrFail);
    }
  }
  EXPECT_NO_THROW(ui.ShowDelay(3, prompt));
  EXPECT_NO_THROW(ui.ShowResponseStatus(40, 16, "Access restricted"));
}

}  // namespace
}  // namespace gnx::methods
