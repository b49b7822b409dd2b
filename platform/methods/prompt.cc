#include "platform/methods/prompt.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <limits>

namespace gnx::methods {
namespace {

// Accepts [flags][width][.precision]conversion and nothing else, so the text can go to
// snprintf with exactly one argument of the matching kind.
struct Conversion {
  std::string spec;  // without conversion letter
  char letter = 0;
};

std::optional<Conversion> ParseFormat(std::string_view f) {
  if (!f.empty() && f.front() == '%') f.remove_prefix(1);
  std::size_t i = 0;
  while (i < f.size() && std::string_view("-+ #0").find(f[i]) != std::string_view::npos) ++i;
  std::size_t digits = 0;
  while (i < f.size() && std::isdigit(static_cast<unsigned char>(f[i]))) ++i, ++digits;
  if (digits > 3) return std::nullopt;
  if (i < f.size() && f[i] == '.') {
    ++i;
    std::size_t p = 0;
    while (i < f.size() && std::isdigit(static_cast<unsigned char>(f[i]))) ++i, ++p;
    if (p > 2) return std::nullopt;
  }
  if (i + 1 != f.size() || std::string_view("diouxXfFeEgG").find(f[i]) == std::string_view::npos) return std::nullopt;
  return Conversion{"%" + std::string(f.substr(0, i)), f[i]};
}

}  // namespace

std::string FormatValue(const Value& value, std::string_view display_format) {
  auto conv = ParseFormat(display_format);
  if (!conv || !value.is_number() || value.empty()) return value.AsString();
  char buf[512];
  double d = value.AsDouble();
  int n = 0;
  if (std::string_view("diouxX").find(conv->letter) != std::string_view::npos) {
    if (std::isnan(d)) return value.AsString();
    std::string spec = conv->spec + "ll" + conv->letter;
    long long i = d >= 9.2e18    ? std::numeric_limits<long long>::max()
                  : d <= -9.2e18 ? std::numeric_limits<long long>::min()
                                 : static_cast<long long>(d);
    if (conv->letter == 'd' || conv->letter == 'i') {
      n = std::snprintf(buf, sizeof buf, spec.c_str(), i);
    } else {
      n = std::snprintf(buf, sizeof buf, spec.c_str(), static_cast<unsigned long long>(i));
    }
  } else {
    std::string spec = conv->spec + conv->letter;
    n = std::snprintf(buf, sizeof buf, spec.c_str(), d);
  }
  if (n < 0) return value.AsString();
  return std::string(buf, static_cast<std::size_t>(std::min<int>(n, sizeof buf - 1)));
}

std::string ExpandFields(std::string_view text, std::span<const std::int32_t> ids,
                         const std::function<std::string(std::int32_t id)>& show) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (text.substr(i, 2) == "%{") {
      std::size_t close = text.find('}', i + 2);
      std::string_view digits =
          close == std::string_view::npos ? std::string_view() : text.substr(i + 2, close - i - 2);
      if (!digits.empty() && digits.size() <= 4 && digits.find_first_not_of("0123456789") == std::string_view::npos) {
        std::size_t n = std::stoul(std::string(digits));
        out += n < ids.size() ? show(ids[n]) : "<%{" + std::string(digits) + "}?>";
        i = close + 1;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

std::vector<std::string> SplitOptions(std::string_view options) {
  std::vector<std::string> out;
  if (options.empty()) return out;
  std::size_t start = 0;
  for (;;) {
    std::size_t semi = options.find(';', start);
    out.emplace_back(options.substr(start, semi == std::string_view::npos ? std::string_view::npos : semi - start));
    if (semi == std::string_view::npos) break;
    start = semi + 1;
  }
  return out;
}

}  // namespace gnx::methods
