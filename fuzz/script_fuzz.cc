// The method script reader on any text: it takes the script or refuses it with an error
// naming the script and the line; nothing else may come out of it. Every line on its own is
// also read as a reply typed in the terminal.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "gnx/error.h"
#include "platform/methods/script.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string source = "fuzz.script";
  try {
    auto steps = gnx::methods::ParseScript(text, source);
    int last = 0;
    for (const auto& step : steps) {
      GNX_FUZZ_CHECK(step.line > last, "steps out of line order");
      last = step.line;
      // A selection is checked against the options when it is played, where they are known:
      // "select -1" reads, and is refused there.
    }
    // Abort steps at the start are taken at once: the abort is requested before anything runs.
    std::size_t leading_aborts = 0;
    while (leading_aborts < steps.size() && steps[leading_aborts].kind == gnx::methods::ScriptStep::Kind::kAbort) {
      ++leading_aborts;
    }
    const std::size_t count = steps.size();
    gnx::methods::ScriptPlayer player(std::move(steps), source);
    GNX_FUZZ_CHECK(player.remaining() == count - leading_aborts, "the player lost steps");
    GNX_FUZZ_CHECK(player.Requested() == (leading_aborts > 0), "an abort at the start was not requested");
  } catch (const gnx::Error& e) {
    const std::string what = e.what();
    GNX_FUZZ_CHECK(what.find(source + ":") != std::string::npos, "an error that does not name the script");
  }

  for (std::size_t at = 0; at <= text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    try {
      (void)gnx::methods::ParseReply(text.substr(at, end - at));
    } catch (const gnx::Error&) {
    }
    at = end + 1;
  }
  return 0;
}
