// A trace of the host operations a module calls, one line per operation:
//   VariableDef.Label("PERCENT RANGE")
//   Kernel.LookupVariable(ItemRef(format,0)) -> VariableDef
//   TypeSpec.MinValue(0:i16, 3.6:f64)
// Arguments carry their value types (i16, i32, f64, u8, "text", empty, Nothing for the
// empty reference); reads end in " -> " and what they returned.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "gnx/host.h"

namespace gnx::ref {

class Trace {
 public:
  void Add(std::string line) {
    if (recording_ && paused_ == 0) lines_.push_back(std::move(line));
  }
  void Start() { recording_ = true; }
  void Stop() { recording_ = false; }
  void Clear() { lines_.clear(); }
  bool recording() const { return recording_ && paused_ == 0; }
  const std::vector<std::string>& lines() const { return lines_; }

  // The lines of one action alone: cleared, recorded, stopped.
  template <class F>
  std::vector<std::string> Capture(F&& action) {
    Clear();
    Start();
    action();
    Stop();
    return lines_;
  }

  // While alive, the host's own work (a kernel completing an item it looks up) leaves no lines.
  class Pause {
   public:
    explicit Pause(Trace* trace) : trace_(trace) {
      if (trace_) ++trace_->paused_;
    }
    ~Pause() {
      if (trace_) --trace_->paused_;
    }
    Pause(const Pause&) = delete;
    Pause& operator=(const Pause&) = delete;

   private:
    Trace* trace_;
  };

 private:
  bool recording_ = false;
  int paused_ = 0;
  std::vector<std::string> lines_;
};

// Argument forms.
std::string Arg(const std::string& text);
std::string Arg(const char* text);
std::string Arg(std::int16_t v);
std::string Arg(std::int32_t v);
std::string Arg(std::uint8_t v);
std::string Arg(float v);
std::string Arg(double v);
std::string Arg(const Value& v);
std::string Arg(const ItemRefPtr& ref);
// Text put into the line as it is (an object's description).
struct Raw {
  std::string text;
};
std::string Arg(const Raw& raw);
// The name and kind of a reference, read without tracing.
std::string RefName(const ItemRefPtr& ref);
std::int32_t RefKind(const ItemRefPtr& ref);

template <class... A>
std::string Call(const char* op, const A&... args) {
  std::string line = op;
  line += '(';
  bool first = true;
  ((line += (first ? "" : ", "), line += Arg(args), first = false), ...);
  line += ')';
  return line;
}

}  // namespace gnx::ref
