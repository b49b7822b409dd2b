// A list of DD names written as one text, the names separated by single blanks, so that a
// relation's variables read in its table row as they do in the DD.
#pragma once

#include <cstddef>
#include <string_view>

namespace gnx::module {

class NameList {
 public:
  constexpr NameList() = default;
  constexpr NameList(const char* text) : text_(text) {}  // NOLINT(google-explicit-constructor)

  // Every name in order.
  template <class F>
  constexpr void ForEach(F&& f) const {
    std::string_view rest = text_;
    while (!rest.empty()) {
      std::size_t end = rest.find(' ');
      f(rest.substr(0, end));
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
  }

  constexpr std::size_t size() const {
    std::size_t n = 0;
    ForEach([&](std::string_view) { ++n; });
    return n;
  }

  constexpr std::string_view operator[](std::size_t i) const {
    std::string_view found;
    std::size_t n = 0;
    ForEach([&](std::string_view name) {
      if (n++ == i) found = name;
    });
    return found;
  }

  // No empty name anywhere: no leading, trailing or doubled blank.
  constexpr bool WellFormed() const {
    bool ok = true;
    ForEach([&](std::string_view name) { ok = ok && !name.empty(); });
    return ok && (text_.empty() || text_.back() != ' ');
  }

  constexpr std::string_view text() const { return text_; }

 private:
  std::string_view text_;
};

}  // namespace gnx::module
