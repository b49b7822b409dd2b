// Every command the module describes, sent by the engine to the simulated transmitter in the
// same process: the device knows each one (none is "command not implemented") and answers
// with a code the command lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gnx/error.h"
#include "platform/engine/engine.h"
#include "platform/engine/wire.h"
#include "platform/session/session.h"
#include "sim/in_process.h"
#include "testing/host_fixture.h"

namespace gnx::session {
namespace {

class SimCommands : public gnx::testing::HostTest {
 protected:
  void SetUp() override {
    StartDevice();
    SessionOptions o;
    o.engine.timeout = std::chrono::milliseconds(100);
    StartSession(o);
  }
};

// One request for each command, its default transaction, encoded from the module's layout
// with the values the device itself reported (every variable the read plans name is read
// first, the rest set as the device has them), so a write writes back what is there.
TEST_F(SimCommands, EveryCommandOfTheModuleIsAnswered) {
  Session& s = *session_;
  std::vector<std::string> readable;
  for (const PlanStep& step : s.plans().reads()) {
    for (const std::string& v : step.carries) {
      if (std::find(readable.begin(), readable.end(), v) == readable.end()) readable.push_back(v);
    }
  }
  for (const std::string& v : readable) {
    SCOPED_TRACE(v);
    ASSERT_NO_THROW(s.Read({v}));
  }
  // What no command of the module reads, as the device has it.
  host().values().Set("response_preambles", Value(static_cast<std::uint8_t>(device_->response_preambles())));
  host().values().Set("burst_command_number", Value(device_->configuration().burst_command));
  // Commands 144 and 145 by number: the upper range value.
  const std::optional<PlanStep> urv = s.plans().WritePlan("upper_range_value");
  ASSERT_TRUE(urv && !urv->index_variable.empty());
  host().values().Set(urv->index_variable, urv->index_value);

  layout::LayoutReader& layouts = s.layouts();
  const engine::ValueOf current = [&](const std::string& name) { return host().values().Get(name); };
  const std::vector<std::int32_t> numbers = layouts.CommandNumbers();
  EXPECT_EQ(numbers.size(), 29u);
  for (std::int32_t number : numbers) {
    SCOPED_TRACE("command " + std::to_string(number) + " (" + layouts.CommandName(number) + ")");
    const layout::CommandLayout layout = layouts.Read(number);
    engine::Outcome out;
    try {
      out = s.engine().Transact(layout, current, {});
    } catch (const gnx::Error& e) {
      ADD_FAILURE() << e.what();
      continue;
    }
    EXPECT_FALSE(out.comm_error());
    EXPECT_NE(out.status.response_code, 64) << "command not implemented";
    EXPECT_NE(layout.Code(out.status.response_code), nullptr) << "code " << int(out.status.response_code);
    // A write of the device's own value is taken: the PV unit of command 44 among them.
    if (layout.operation == kOperationWrite) {
      EXPECT_EQ(out.status.response_code, 0);
    }
    if (number == 42) clock_.Advance(sim::FromSeconds(sim::Config{}.restart_s));  // restarted
  }
}

}  // namespace
}  // namespace gnx::session
