// The transcript of a method run: one JSON object per builtin call, in call order.
//
//   {"method":"sim_current","op":"iassign","args":{"variable":"variable_array_index","value":113}}
//   {"method":"sim_current","op":"send","args":{...},"result":{...}}
//
// "method" is the method whose context was called, "op" the builtin, "args" its arguments
// and "result" what it returned (left out where the builtin returns nothing); a builtin
// that failed carries "error" instead of "result". A context's creation and end are the
// events "begin" and "end".
//
// The release code never appears: wherever a value equal to it would be written (a value
// assigned, read, sent, received, edited, or shown in a prompt) the transcript has
// kMaskedValue instead.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "gnx/value.h"

namespace gnx::methods {

inline constexpr const char* kMaskedValue = "***";

class TranscriptSink {
 public:
  virtual ~TranscriptSink() = default;
  virtual void Write(const nlohmann::ordered_json& event) = 0;
};

// JSON lines on a stream, flushed after every event so a stopped run keeps what it did.
class JsonLinesTranscript final : public TranscriptSink {
 public:
  explicit JsonLinesTranscript(std::ostream& out) : out_(out) {}
  void Write(const nlohmann::ordered_json& event) override;
  // True once an event could not be written; the stream's state tells no more than that.
  bool failed() const { return failed_; }

 private:
  std::ostream& out_;
  bool failed_ = false;
};

// One event as its JSON line (no newline); bytes that are not UTF-8 are replaced.
std::string EventLine(const nlohmann::ordered_json& event);

// Hides the release code.
class Masker {
 public:
  explicit Masker(std::int32_t release_code) : code_(release_code) {}
  // A number equal to the code, or a text that reads as that number.
  bool Hides(const Value& v) const;
  bool Hides(double v) const { return v == static_cast<double>(code_); }
  // The value as JSON (null when empty), or kMaskedValue.
  nlohmann::ordered_json Json(const Value& v) const;
  nlohmann::ordered_json Json(double v) const;
  // A message with every number in it that equals the code (a run of digits, points, signs
  // and exponents between other characters) replaced by kMaskedValue.
  std::string Text(std::string_view text) const;

 private:
  std::int32_t code_;
};

}  // namespace gnx::methods
