#include "platform/engine/method_link.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/engine/relations.h"
#include "platform/methods/runner.h"
#include "platform/methods/script.h"
#include "testing/module_fixture.h"
#include "testing/scripted_device.h"

namespace gnx::engine {
namespace {

using gnx::testing::DeviceStep;
using gnx::testing::FromHex;
using gnx::testing::HexBytes;
using gnx::testing::ScriptedDevice;

// The module's own methods, run by the method services with the engine as their device link
// and a byte-level device double behind it.
class MethodLinkTest : public gnx::testing::ModuleTest {
 protected:
  MethodLinkTest() : layouts_(host()), relations_(host()), engine_(layouts_, device_, Options()) {}

  static EngineOptions Options() {
    EngineOptions o;
    static hart::ManualClock read_time(hart::Clock::Wall(std::chrono::seconds(1'700'000'000)));
    o.clock = &read_time;
    return o;
  }

  // Sends of one command: what the request must hold and what the device answers.
  // The first send is preceded by command 0, which the device answers with its identity.
  void Expect(std::uint8_t command, const char* request, const char* reply) {
    if (device_.remaining() == 0 && device_.requests().empty()) {
      hart::Identity id;
      id.manufacturer_id = 0x3C;
      id.device_type = 0x7B;
      id.device_id = 0x123145;
      device_.AddIdentity(id);
    }
    device_.Add(DeviceStep::Reply(command, FromHex(reply)).Expect(FromHex(request)));
  }

  methods::RunResult Run(const std::string& method, const std::string& script, bool as_action = false) {
    methods::ScriptPlayer player(methods::ParseScript(script, "test"), "test");
    EngineLink link(engine_, &player, &relations_);
    methods::ServiceParts parts{.ui = &player, .link = &link, .clock = &clock_, .abort = &player};
    parts.as_action = as_action;
    methods::RunResult r = methods::RunMethod(host(), method, parts);
    EXPECT_TRUE(device_.errors().empty()) << device_.errors().front();
    EXPECT_EQ(device_.remaining(), 0u) << "replies left over";
    return r;
  }

  std::vector<std::uint8_t> Commands() const {
    std::vector<std::uint8_t> out;
    for (const auto& r : device_.requests()) out.push_back(r[0] == 0x82 ? r[6] : r[2]);
    return out;
  }

  ScriptedDevice device_;
  layout::LayoutReader layouts_;
  Relations relations_;
  Engine engine_;
  hart::ManualClock clock_;  // a method's delays spend no time
};

TEST_F(MethodLinkTest, Automatic4mAReadsSetsAndReadsBackThroughTheEngine) {
  Expect(144, "98", "00 00 98 07 3C 49 85 F0");  // bias_damped_pressure 0.0123 bar
  Expect(37, "", "00 00");                       // set as the 4 mA value
  Expect(144, "01", "00 00 01 07 3C 49 85 F0");  // lower_range_value read back
  Expect(144, "02", "00 00 02 07 44 7A 00 00");  // upper_range_value read back
  Expect(144, "98", "00 00 98 07 3F 00 00 00");  // the loop's next read
  methods::RunResult r = Run("automatic_4mA", "select 0\nselect 1\nabort\n");
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(r.abort_requested);
  EXPECT_EQ(Commands(), (std::vector<std::uint8_t>{0, 144, 37, 144, 144, 144}));
  auto& values = host().values();
  EXPECT_EQ(values.Get("lower_range_value"), Value(0.0123f));
  EXPECT_EQ(values.Get("upper_range_value"), Value(1000.0f));
  EXPECT_EQ(values.Get("bias_damped_pressure"), Value(0.5f));
  EXPECT_EQ(values.Info("upper_range_value").state, ref::ValueState::kRead);
}

TEST_F(MethodLinkTest, PreDownloadChecksTheSoftwareAndOpensTheLockingThroughTheEngine) {
  host().values().Set("instr_and_softw_no_ENUM", Value(std::int32_t{7371}));
  host().values().Set("pressure_unit_edit", Value(std::uint8_t{7}));
  Expect(144, "22", "00 00 22 00 1C CB");           // instr_and_softw_no 7371 (transaction 3)
  Expect(145, "99 00 03 47", "00 00 99 00 03 47");  // the release code 839 (transaction 2)
  Expect(145, "09 00 07", "00 00 09 00 07");        // pressure_unit_edit (transaction 1)
  Expect(14, "", "00 00 12 34 56 07 44 7A 00 00 C4 7A 00 00 3F 80 00 00");
  methods::RunResult r = Run("__GNX__pre_download", "");
  EXPECT_TRUE(r.ok) << r.error;
  auto& values = host().values();
  EXPECT_EQ(values.Get("instr_and_softw_no_DIAGNOSTIC"), Value(std::int32_t{7371}));
  EXPECT_EQ(values.Get("security_locking_DIAGNOSTIC"), Value(std::int32_t{839}));
  EXPECT_EQ(values.Get("sensor_upper_limit"), Value(1000.0f));
  EXPECT_EQ(values.Get("sensor_serial_number"), Value(std::int32_t{0x123456}));
  EXPECT_EQ(values.Get("__GNX__abort_process").AsLong(), 0);
  // What the device accepted is written; what a write of it may change is stale.
  EXPECT_EQ(values.Info("pressure_unit_edit").state, ref::ValueState::kWritten);
  EXPECT_TRUE(values.Info("lin_units_edit").stale);
  EXPECT_FALSE(values.Info("sensor_upper_limit").stale);
}

TEST_F(MethodLinkTest, LinTableActionKeepsItsMarkerAndSendsNothing) {
  methods::RunResult r = Run("lin_table_3_changed", "", /*as_action=*/true);
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_EQ(host().values().Get("lin_table_3_status_changed").AsLong(), 1);
  EXPECT_TRUE(device_.requests().empty());
}

// A device busy after a reset: the method's send gets the busy code once the engine's own
// attempts are spent, and the method waits and asks again until the device answers.
TEST_F(MethodLinkTest, ABusyDeviceIsWaitedOutByTheMethodThatAsks) {
  for (int i = 0; i < 6; ++i) Expect(144, "29", "20 00");  // two sends of three attempts, busy
  Expect(144, "29", "00 00 29 FA 00 02");                  // default_values: reset code 2
  methods::RunResult r = Run("method_actualize_default_values", "", /*as_action=*/true);
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_EQ(Commands(), (std::vector<std::uint8_t>{0, 144, 144, 144, 144, 144, 144, 144}));
  EXPECT_EQ(host().values().Get("default_values").AsLong(), 2);
  EXPECT_EQ(host().values().Get("response_code").AsLong(), 0);
}

// A malformed reply fails the method's send; nothing of it reaches the store.
TEST_F(MethodLinkTest, AMalformedReplyFailsTheSendAndStoresNothing) {
  host().values().Set("instr_and_softw_no_ENUM", Value(std::int32_t{7371}));
  Expect(144, "22", "00 00 23 00 1C CB");  // echoes parameter 35, not 34
  methods::RunResult r = Run("__GNX__pre_download", "");
  EXPECT_FALSE(r.ok);
  EXPECT_THAT(r.error, ::testing::HasSubstr("the request asked for 34"));
  EXPECT_TRUE(host().values().Get("instr_and_softw_no_DIAGNOSTIC").empty());
}

}  // namespace
}  // namespace gnx::engine
