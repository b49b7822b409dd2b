// The simulated transmitter's scenario reader on any text: a scenario, or sim::Error naming
// what is wrong. A scenario it takes is then played: every signal at a range of times.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string_view>

#include "fuzz/check.h"
#include "sim/error.h"
#include "sim/scenario.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded()) return 0;
  sim::Scenario scenario;
  try {
    scenario = sim::ScenarioFromJson(json);
  } catch (const sim::Error&) {
    return 0;
  }
  constexpr double kTimes[] = {
      -1, 0, 0.001, 0.5, 1, 5, 9.99, 10, 59.5, 60, 3600, 1e9, std::numeric_limits<double>::infinity()};
  for (double t : kTimes) {
    (void)scenario.pressure_pa.At(t);
    (void)scenario.temperature_c.At(t);
  }
  for (const sim::FaultWindow& f : scenario.faults) {
    GNX_FUZZ_CHECK(f.diagnostic != 0, "a fault window without a fault");
  }
  return 0;
}
