// A state file's text: numbers that do not fit their field are refused, since a value that
// became infinite could never be saved and read again.
#include <gtest/gtest.h>

#include <string>

#include "sim/error.h"
#include "sim/state_file.h"

namespace sim {
namespace {

// Builds a complete state text whose configuration holds one field written exactly as given, so
// that number alone decides the outcome.
std::string StateWith(const std::string& field, const std::string& number) {
  return R"({"schema": "gnx-sim-state/1", "manufacturer_id": 90, "device_type": 9, "configuration": {")" + field +
         R"(": )" + number + "}}";
}

// A float holds values up to about 3.4e38: 3.0e38 fits, while 1e39, -1e39 and 3.5e38 overflow and
// must be refused with an error naming both the file and the field.
TEST(StateText, FloatFieldsRefuseNumbersBeyondTheirType) {
  struct Case {
    const char* number;
    bool accepted;
  } cases[] = {{"2.5", true}, {"3.0e38", true}, {"1e39", false}, {"-1e39", false}, {"3.5e38", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    if (c.accepted) {
      EXPECT_NO_THROW(ParseState(StateWith("damping_s", c.number), "s.json"));
      continue;
    }
    try {
      ParseState(StateWith("damping_s", c.number), "s.json");
      // Reached only when ParseState returned normally.
      ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find("s.json"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("damping_s"), std::string::npos) << e.what();
    }
  }
}

TEST(StateText, AcceptedTextReadsAsTheFileWould) {
  Configuration c = ParseState(StateWith("damping_s", "2.5"), "s.json");
  // The exact comparison holds because 2.5 is exactly representable as a float.
  EXPECT_EQ(c.damping_s, 2.5f);
  EXPECT_THROW(ParseState("{", "s.json"), Error);
  // Device type 1 differs from this device's, so a well-formed file is still refused.
  EXPECT_THROW(ParseState(R"({"schema": "gnx-sim-state/1", "manufacturer_id": 90, "device_type": 1,
                               "configuration": {}})",
                          "s.json"),
               Error);
}

}  // namespace
}  // namespace sim
