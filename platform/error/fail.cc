#include "platform/error/fail.h"

#include <cctype>
#include <cstring>
#include <string_view>

namespace gnx {

void Failure::operator()(const std::string& what) const { throw Error(number_, source_, what); }

void Failure::operator()(const std::string& what, int error) const {
  throw Error(number_, source_, error != 0 ? what + ": " + std::strerror(error) : what);
}

void Failure::Again(const Error& cause, const std::string& before) const {
  throw Error(cause.number(), source_, before + cause.description());
}

std::string WithoutErrorNumbers(std::string text) {
  constexpr std::string_view kOpen = " (0x";
  constexpr std::size_t kDigits = 8;
  for (std::size_t at = text.find(kOpen); at != std::string::npos; at = text.find(kOpen, at)) {
    const std::size_t end = at + kOpen.size() + kDigits;
    bool number = end < text.size() && text[end] == ')';
    for (std::size_t i = at + kOpen.size(); number && i < end; ++i) {
      number = std::isxdigit(static_cast<unsigned char>(text[i])) != 0;
    }
    if (number) {
      text.erase(at, end + 1 - at);
    } else {
      ++at;
    }
  }
  return text;
}

std::string MessageOf(const std::exception& e) {
  if (const auto* error = dynamic_cast<const Error*>(&e)) {
    return WithoutErrorNumbers(error->source().empty() ? error->description()
                                                       : error->source() + ": " + error->description());
  }
  return WithoutErrorNumbers(e.what());
}

}  // namespace gnx
