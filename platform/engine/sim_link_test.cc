// The engine against the simulated transmitter in the same process: identification by
// command 0, then one parameter by command 144.
#include <gtest/gtest.h>

#include "platform/engine/engine.h"
#include "sim/in_process.h"
#include "testing/module_fixture.h"

namespace gnx::engine {
namespace {

class SimLinkTest : public gnx::testing::ModuleTest {};

TEST_F(SimLinkTest, ReadsTheIdentityAndAParameter) {
  sim::InProcessTransport device(sim::Config{});
  layout::LayoutReader layouts(host());
  Engine engine(layouts, device);
  Outcome id = engine.Connect(nullptr);
  ASSERT_TRUE(engine.identity());
  EXPECT_EQ(engine.identity()->device_id, sim::Config{}.device_id);
  EXPECT_EQ(id.status.response_code, 0);

  host().values().Set("variable_array_index", Value(std::int16_t{34}));  // instr_and_softw_no
  Outcome out = engine.Send(144, 1, nullptr);
  engine.Store(out);
  EXPECT_EQ(out.response_type, kSuccess);
  EXPECT_EQ(host().values().Get("instr_and_softw_no").AsLong(), sim::Config{}.instr_and_softw_no);
  EXPECT_EQ(host().values().Info("instr_and_softw_no").state, ref::ValueState::kRead);
}

}  // namespace
}  // namespace gnx::engine
