// The host side's one way to fail: a gnx::Error raised from a named source. A source file
// names its source once and fails through it:
//
//   constexpr Failure Fail{"session"};
//   ...
//   if (!ok) Fail("the device did not answer");
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "gnx/error.h"

namespace gnx {

class Failure {
 public:
  constexpr explicit Failure(const char* source, std::int32_t number = kErrFail) : source_(source), number_(number) {}

  // Throws gnx::Error(number, source, what).
  [[noreturn]] void operator()(const std::string& what) const;
  // The same with the system's text for the errno value `error` after it ("what: No such
  // file or directory"); `what` alone when `error` is 0.
  [[noreturn]] void operator()(const std::string& what, int error) const;
  // Raises `cause` again from this source, its number kept and `before` put in front of its
  // description.
  [[noreturn]] void Again(const Error& cause, const std::string& before) const;

  const char* source() const { return source_; }
  std::int32_t number() const { return number_; }

 private:
  const char* source_;
  std::int32_t number_;
};

// What people read of an exception: a gnx::Error as "source: description", anything else
// as it says; never an error number.
std::string MessageOf(const std::exception& e);

// `text` without the error numbers a gnx::Error's what() appends (" (0x80070057)"), also
// where a message took another one's what() into it.
std::string WithoutErrorNumbers(std::string text);

}  // namespace gnx
