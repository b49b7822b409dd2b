#include "sim/options.h"

#include <charconv>
#include <cmath>

#include "sim/error.h"
#include "sim/scenario.h"
#include "sim/state_file.h"

namespace sim {
namespace {

[[noreturn]] void Bad(std::string_view name, std::string_view value, const std::string& what) {
  throw Error(std::string(name) + " " + std::string(value) + ": " + what);
}

std::uint64_t Whole(std::string_view name, std::string_view text, std::uint64_t max) {
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) Bad(name, text, "not a whole number");
  if (v > max) Bad(name, text, "above " + std::to_string(max));
  return v;
}

double Probability(std::string_view name, std::string_view text) {
  double v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !(v >= 0 && v <= 1)) {
    Bad(name, text, "not a probability from 0 to 1");
  }
  return v;
}

double Number(std::string_view name, std::string_view all, std::string_view text) {
  double v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v) || v < 0) {
    Bad(name, all, "\"" + std::string(text) + "\" is not a number of seconds");
  }
  return v;
}

std::vector<std::string_view> Split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t at = text.find(sep, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return parts;
}

std::vector<std::uint64_t> Numbers(std::string_view name, std::string_view text) {
  std::vector<std::uint64_t> out;
  for (std::string_view part : Split(text, ',')) {
    std::uint64_t n = Whole(name, part, UINT64_MAX);
    if (n == 0) Bad(name, text, "requests are counted from 1");
    out.push_back(n);
  }
  return out;
}

}  // namespace

const OptionSpec* FindOption(std::string_view name) {
  for (const OptionSpec& o : kDeviceOptions) {
    if (o.name == name) return &o;
  }
  return nullptr;
}

void ApplyOption(Config& config, std::string_view name, std::string_view value) {
  FaultPlan& f = config.faults;
  if (name == "--poll") {
    config.polling_address = static_cast<std::uint8_t>(Whole(name, value, 15));
  } else if (name == "--tag") {
    if (value.size() > 8 || !hart::IsPackedAscii(value)) Bad(name, value, "at most 8 packed-ASCII characters");
    config.tag = std::string(value);
  } else if (name == "--state") {
    if (value.empty()) Bad(name, value, "needs a file name");
    LoadState(std::string(value));  // refuse a corrupt or foreign file before anything runs
    config.state_path = std::string(value);
  } else if (name == "--scenario") {
    config.scenario = LoadScenario(std::string(value));
  } else if (name == "--write-protect") {
    config.write_protect = true;
  } else if (name == "--device-id") {
    config.device_id = static_cast<std::uint32_t>(Whole(name, value, 0xFFFFFF));
  } else if (name == "--software") {
    config.instr_and_softw_no = static_cast<std::uint16_t>(Whole(name, value, 0xFFFF));
  } else if (name == "--seed") {
    f.seed = Whole(name, value, UINT64_MAX);
  } else if (name == "--drop") {
    for (auto n : Numbers(name, value)) f.drop_requests.push_back(n);
  } else if (name == "--drop-rate") {
    f.drop_rate = Probability(name, value);
  } else if (name == "--corrupt") {
    for (auto n : Numbers(name, value)) f.corrupt_requests.push_back(n);
  } else if (name == "--corrupt-rate") {
    f.corrupt_rate = Probability(name, value);
  } else if (name == "--delay") {
    f.delay = std::chrono::milliseconds(Whole(name, value, 3600000));
  } else if (name == "--force-code") {
    auto parts = Split(value, ':');
    if (parts.size() < 2 || parts.size() > 3) Bad(name, value, "expected CMD:CODE or CMD:CODE:COUNT");
    ForcedCode code;
    code.command = static_cast<std::uint8_t>(Whole(name, parts[0], 255));
    code.code = static_cast<std::uint8_t>(Whole(name, parts[1], 127));
    if (parts.size() == 3) code.count = static_cast<std::uint32_t>(Whole(name, parts[2], UINT32_MAX));
    f.forced_codes.push_back(code);
  } else if (name == "--busy") {
    auto parts = Split(value, ':');
    if (parts.size() != 2) Bad(name, value, "expected START:SECONDS");
    f.busy.push_back({.from_s = Number(name, value, parts[0]), .duration_s = Number(name, value, parts[1])});
  } else if (name == "--restart-time") {
    config.restart_s = Number(name, value, value);
  } else {
    throw Error("unknown device option " + std::string(name));
  }
}

Config ParseOptions(std::span<const std::string> args, std::vector<std::string>* rest) {
  Config config;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    std::string_view name = arg;
    std::string_view value;
    bool inline_value = false;
    if (auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      inline_value = true;
    }
    const OptionSpec* spec = FindOption(name);
    if (!spec) {
      if (!rest) throw Error("unknown device option " + std::string(arg));
      rest->push_back(args[i]);
      continue;
    }
    if (!spec->value.empty() && !inline_value) {
      if (i + 1 >= args.size()) throw Error(std::string(name) + " needs a value (" + std::string(spec->value) + ")");
      value = args[++i];
    } else if (spec->value.empty() && inline_value) {
      throw Error(std::string(name) + " takes no value");
    }
    ApplyOption(config, name, value);
  }
  return config;
}

std::string OptionsHelp() {
  std::string text;
  for (const OptionSpec& o : kDeviceOptions) {
    std::string head = "  " + std::string(o.name) + (o.value.empty() ? "" : " " + std::string(o.value));
    if (head.size() < 32) head.resize(32, ' ');
    text += head + " " + std::string(o.help) + (o.repeatable ? " (may be repeated)" : "") + "\n";
  }
  return text;
}

}  // namespace sim
