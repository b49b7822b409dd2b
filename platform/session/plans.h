// Read and write plans: which transaction of which command reads or writes a variable, and
// which index value selects it.
//
// The plans are learnt from the module itself. Every transaction of every command is
// computed; a transaction whose request carries an index variable (commands that pick an
// array element by number) is computed once for every value the index variable lists, with
// that value current for the moment. A read transaction reads the variables of its reply;
// one whose request carries a variable that is not its index (a lookup by tag) is no read
// plan. A write transaction writes the variables of its request that carry no info flag.
//
// What they depend on: the module alone (its commands, their transactions and layouts, and
// the value lists of the index variables), never on what the device answers. They are
// learnt once, on first use, and kept for the life of the Plans object, which a session
// owns: a session with another module (or a module reloaded) learns them afresh. Values
// that steer a layout (the index variables) are put back as they were after learning.
//
//   session::Plans plans(layouts);
//   auto steps = plans.ReadPlan({"pressure_damping", "lower_range_value"}, &unreadable);
//   for (const auto& step : steps) ...  // set step.index_variable, send step.number
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "gnx/value.h"
#include "platform/layout/layout.h"

namespace gnx::session {

// One transaction that reads or writes variables.
struct PlanStep {
  std::string command;  // the command's name
  std::int32_t number = 0;
  std::int32_t transaction = 0;
  std::int32_t operation = 0;
  std::string index_variable;  // empty when the request carries no index
  Value index_value;
  // Read: the reply's variables (without the status bytes and the index). Write: the
  // request's variables the device takes.
  std::vector<std::string> carries;
  // Every variable the request carries (a write sends their current values).
  std::vector<std::string> request;

  bool Carries(const std::string& variable) const;
  // "command 144 transaction 1 (index 3)" for messages.
  std::string Describe() const;
};

class Plans {
 public:
  explicit Plans(layout::LayoutReader& layouts) : layouts_(layouts) {}

  // The fewest transactions that read every one of `variables` (greedy: the transaction
  // that reads most of what is still missing first; a plain one before an indexed one on a
  // tie). Variables no transaction reads go to `unreadable` (when given) in their order.
  std::vector<PlanStep> ReadPlan(const std::vector<std::string>& variables, std::vector<std::string>* unreadable);
  bool Readable(const std::string& variable);

  // The transaction that writes `variable` with the fewest other variables; nothing when
  // no command writes it.
  std::optional<PlanStep> WritePlan(const std::string& variable);

  const std::vector<PlanStep>& reads();
  const std::vector<PlanStep>& writes();

 private:
  void Learn();
  void LearnTransaction(const layout::CommandLayout& layout, const std::string& index_variable,
                        const Value& index_value);

  layout::LayoutReader& layouts_;
  bool learnt_ = false;
  std::vector<PlanStep> reads_;
  std::vector<PlanStep> writes_;
};

}  // namespace gnx::session
