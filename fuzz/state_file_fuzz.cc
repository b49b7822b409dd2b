// The simulated transmitter's state file reader on any text: a configuration, or sim::Error
// naming the file. A configuration it takes must survive being saved and read again.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "sim/configuration.h"
#include "sim/error.h"
#include "sim/state_file.h"
#include "sim/tables.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string path = "fuzz/state.json";
  sim::Configuration config;
  try {
    config = sim::ParseState(text, path);
  } catch (const sim::Error& e) {
    GNX_FUZZ_CHECK(std::string(e.what()).find(path) != std::string::npos, "an error that does not name the file");
    return 0;
  }
  nlohmann::json saved = {{"schema", sim::kStateSchema},
                          {"manufacturer_id", sim::kManufacturerId},
                          {"device_type", sim::kDeviceType},
                          {"configuration", sim::ToJson(config)}};
  sim::Configuration again = sim::ParseState(saved.dump(2), path);
  GNX_FUZZ_CHECK(again == config, "a configuration read from a state file does not survive saving");
  return 0;
}
