// Display formats, %{n} fields and option lists of prompts.
#include "platform/methods/prompt.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace gnx::methods {
namespace {

using ::testing::ElementsAre;

TEST(FormatValueTest, DisplayFormatsOfTheDevice) {
  struct Case {
    Value value;
    const char* format;
    const char* shown;
  };
  const Case cases[] = {
      {Value(1.23456), ".4f", "1.2346"},
      {Value(1.25), "6.1f", "   1.2"},
      {Value(-0.5), "7.3f", " -0.500"},
      {Value(0.000012), "%G", "1.2E-05"},
      {Value(100.0), "%G", "100"},
      {Value(std::int16_t{42}), "4d", "  42"},
      {Value(std::int32_t{1234567}), "7d", "1234567"},
      {Value(3.9), "3d", "  3"},
      {Value(std::int32_t{255}), "x", "ff"},
      {Value(std::int32_t{17}), "10u", "        17"},
      {Value(std::int16_t{5}), "", "5"},
      {Value(2.5), "", "2.5"},
      {Value(), ".4f", ""},
      {Value("PT-101"), "4d", "PT-101"},
      // Not one plain conversion: the plain form, never a second argument for snprintf.
      {Value(1.5), "%s", "1.5"},
      {Value(1.5), "%n", "1.5"},
      {Value(1.5), "f%d", "1.5"},
      {Value(1.5), "*.2f", "1.5"},
      {Value(1.5), "99999.2f", "1.5"},
      {Value(1.5), ".2lf", "1.5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " " + c.value.Describe());
    EXPECT_EQ(FormatValue(c.value, c.format), c.shown);
  }
}

TEST(ExpandFieldsTest, FieldsTakeTheIdAtTheirPosition) {
  auto show = [](std::int32_t id) { return "<" + std::to_string(id) + ">"; };
  const std::int32_t ids[] = {11, 22, 0};
  EXPECT_EQ(ExpandFields(">%{0} %{1}", ids, show), "><11> <22>");
  EXPECT_EQ(ExpandFields("%{2}%{0}%{0}", ids, show), "<0><11><11>");
  EXPECT_EQ(ExpandFields("%{3} %{10}", ids, show), "<%{3}?> <%{10}?>");
  EXPECT_EQ(ExpandFields("%{0}", {}, show), "<%{0}?>");
  EXPECT_EQ(ExpandFields("50% %{-1} %{1 } %{", ids, show), "50% %{-1} %{1 } %{");
  EXPECT_EQ(ExpandFields("%{99999}", ids, show), "%{99999}");
}

TEST(SplitOptionsTest, SemicolonsSeparateOptions) {
  EXPECT_THAT(SplitOptions("Set as 4 mA value;Read new value"), ElementsAre("Set as 4 mA value", "Read new value"));
  EXPECT_THAT(SplitOptions("Yes"), ElementsAre("Yes"));
  EXPECT_THAT(SplitOptions("a;;b;"), ElementsAre("a", "", "b", ""));
  EXPECT_TRUE(SplitOptions("").empty());
}

}  // namespace
}  // namespace gnx::methods
