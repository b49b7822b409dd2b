/*
 * Learns, once and on first use, which command transactions read or write each variable, and
 * answers read and write plan queries from the two lists it keeps. Learn walks every command
 * number and transaction through the layout reader. For an indexed transaction it sets the index
 * variable to each listed value, under a KeepValue guard that restores the store afterwards, and
 * hands each computed layout to LearnTransaction. LearnTransaction files the layout into reads_ or
 * writes_, and every public query calls Learn before looking at those lists.
 */
#include "platform/session/plans.h"

#include <algorithm>
#include <set>

#include "platform/methods/services.h"
#include "platform/reference/records.h"

namespace gnx::session {
namespace {

// The status bytes every reply carries: read by every transaction, planned by none.
bool IsStatusVariable(const std::string& name) {
  // Leaving these out keeps a read step's carries to what the command itself reports, so ReadPlan
  // never counts them and Readable reports them as unreadable.
  return name == "response_code" || name == "device_status" || name == "comm_status";
}

// Appends only when absent, so lists keep first-seen order with no repeats.
void AddOnce(std::vector<std::string>& list, const std::string& name) {
  if (std::find(list.begin(), list.end(), name) == list.end()) list.push_back(name);
}

// Puts a current value back exactly as it stood, state included.
class KeepValue {
 public:
  KeepValue(ref::ValueStore& store, std::string name)
      : store_(store), name_(std::move(name)), value_(store.Get(name_)), info_(store.Info(name_)) {}
  ~KeepValue() {
    // Erasing first drops whatever Learn set in the meantime, and the cases below rebuild the
    // captured state from nothing. A never-read variable with an empty value simply stays erased.
    store_.Erase(name_);
    switch (info_.state) {
      case ref::ValueState::kNeverRead:
        if (!value_.empty()) store_.Set(name_, value_);  // a host default, as good as edited
        break;
      case ref::ValueState::kRead:
        // A read with no recorded time comes back stamped with the clock's epoch, not the present.
        store_.SetRead(name_, value_, info_.read_at.value_or(std::chrono::system_clock::time_point{}));
        break;
      case ref::ValueState::kEdited:
        store_.Set(name_, value_);
        break;
      case ref::ValueState::kWritten:
        store_.Set(name_, value_);
        store_.MarkWritten(name_);
        break;
    }
    if (info_.stale) store_.MarkStale(name_);
  }
  KeepValue(const KeepValue&) = delete;
  KeepValue& operator=(const KeepValue&) = delete;

 private:
  ref::ValueStore& store_;
  std::string name_;
  Value value_;
  ref::ValueInfo info_;
};

}  // namespace

bool PlanStep::Carries(const std::string& variable) const {
  return std::find(carries.begin(), carries.end(), variable) != carries.end();
}

std::string PlanStep::Describe() const {
  std::string out = "command " + std::to_string(number) + " transaction " + std::to_string(transaction);
  if (!index_variable.empty()) out += " (" + index_variable + " " + index_value.AsString() + ")";
  return out;
}

// Turns one computed layout into a step. A reference field without a variable abandons the step,
// because the layout was built for an index value that has no such element. Request variables
// other than the index mark the transaction as a lookup, and those without an info flag become a
// write's carries.
void Plans::LearnTransaction(const layout::CommandLayout& layout, const std::string& index_variable,
                             const Value& index_value) {
  PlanStep step;
  step.command = layout.name;
  step.number = layout.number;
  step.transaction = layout.transaction;
  step.operation = layout.operation;
  step.index_variable = index_variable;
  step.index_value = index_value;
  bool foreign_request = false;
  for (const layout::Field& f : layout.request) {
    if (f.kind != layout::FieldKind::kReference) continue;
    if (f.variable.empty()) return;  // an element this index does not have
    AddOnce(step.request, f.variable);
    if (f.variable != index_variable) foreign_request = true;
    if (!f.info && f.variable != index_variable) AddOnce(step.carries, f.variable);
  }
  if (layout.operation == kOperationRead) {
    if (foreign_request) return;  // a lookup (by tag), not a plain read
    // A read's carries come from the reply, so the list built from the request is dropped.
    step.carries.clear();
    for (const layout::Field& f : layout.reply) {
      if (f.kind != layout::FieldKind::kReference || f.variable.empty()) continue;
      if (IsStatusVariable(f.variable) || f.variable == index_variable) continue;
      AddOnce(step.carries, f.variable);
    }
    // A read step that carries nothing besides status bytes and its index is not kept.
    if (!step.carries.empty()) reads_.push_back(std::move(step));
  } else if (layout.operation == kOperationWrite) {
    if (!step.carries.empty()) writes_.push_back(std::move(step));
  }
}

void Plans::Learn() {
  // Every query funnels through here, and after the first complete pass it returns at once, so the
  // lists no longer change for this object.
  if (learnt_) return;
  ref::Host& host = layouts_.host();
  methods::HostLookup quiet(host);
  for (std::int32_t number : layouts_.CommandNumbers()) {
    const std::string name = layouts_.CommandName(number);
    std::vector<std::int32_t> transactions;
    try {
      transactions = layouts_.Transactions(name);
    } catch (const std::exception&) {
      continue;  // a command the module cannot complete is planned by nothing
    }
    for (std::int32_t t : transactions) {
      layout::CommandLayout layout;
      try {
        layout = layouts_.ReadByName(name, t);
      } catch (const std::exception&) {
        continue;
      }
      std::string index_variable;
      for (const layout::Field& f : layout.request) {
        if (f.index && !f.variable.empty()) index_variable = f.variable;
      }
      if (index_variable.empty()) {
        LearnTransaction(layout, {}, {});
        continue;
      }
      // Every element the index lists, each computed with that index current.
      std::vector<Value> values;
      // Index values come from the value list of the variable's type. Without one, values stays
      // empty and the transaction is learnt for no element.
      if (auto def = host.Variable(index_variable)) {
        auto* type = dynamic_cast<ref::TypeSpec*>(def->Type().get());
        if (auto* list = type ? dynamic_cast<ref::IndexValueList*>(type->index_values.get()) : nullptr) {
          values = list->values;
        }
      }
      KeepValue keep(host.values(), index_variable);
      for (const Value& v : values) {
        host.values().Set(index_variable, v);
        try {
          // The layout is read again rather than reused, since its fields follow the index value
          // just set.
          LearnTransaction(layouts_.ReadByName(name, t), index_variable, v);
        } catch (const std::exception&) {
          // an element the module cannot build is planned by nothing
        }
      }
    }
  }
  learnt_ = true;
}

const std::vector<PlanStep>& Plans::reads() {
  Learn();
  return reads_;
}

const std::vector<PlanStep>& Plans::writes() {
  Learn();
  return writes_;
}

bool Plans::Readable(const std::string& variable) {
  Learn();
  return std::any_of(reads_.begin(), reads_.end(), [&](const PlanStep& s) { return s.Carries(variable); });
}

// Greedy cover. Say a, b and c are wanted, step X carries a and b, Y carries b and c, and Z
// carries c. X and Y both count 2, and X, met first, stays: a later step replaces the best only
// with a higher count, or on a tie when it is plain and the best is indexed. So a and b go. Next,
// Y and Z count 1 each, Y stays, and the plan is X, Y.
std::vector<PlanStep> Plans::ReadPlan(const std::vector<std::string>& variables, std::vector<std::string>* unreadable) {
  Learn();
  std::vector<std::string> missing;
  for (const auto& v : variables) {
    // Repeats are folded and unreadable names never enter missing, so each pass below removes at
    // least one name.
    if (Readable(v)) {
      AddOnce(missing, v);
    } else if (unreadable) {
      AddOnce(*unreadable, v);
    }
  }
  std::vector<PlanStep> plan;
  while (!missing.empty()) {
    const PlanStep* best = nullptr;
    std::size_t best_count = 0;
    for (const PlanStep& s : reads_) {
      std::size_t count = std::count_if(missing.begin(), missing.end(), [&](const auto& v) { return s.Carries(v); });
      if (count == 0) continue;
      bool better = count > best_count ||
                    (count == best_count && best && !best->index_variable.empty() && s.index_variable.empty());
      if (better) {
        best = &s;
        best_count = count;
      }
    }
    if (!best) break;  // cannot happen: every missing variable is readable
    std::erase_if(missing, [&](const auto& v) { return best->Carries(v); });
    plan.push_back(*best);
  }
  return plan;
}

// Fewest carries wins, so a write touches as few other variables as possible. On equal size a
// plain step displaces an indexed one; otherwise the earlier step in writes_ stays. With steps
// carrying {a} and {a, b}, the {a} step is chosen for a.
std::optional<PlanStep> Plans::WritePlan(const std::string& variable) {
  Learn();
  const PlanStep* best = nullptr;
  for (const PlanStep& s : writes_) {
    if (!s.Carries(variable)) continue;
    if (!best || s.carries.size() < best->carries.size() ||
        (s.carries.size() == best->carries.size() && !best->index_variable.empty() && s.index_variable.empty())) {
      best = &s;
    }
  }
  if (!best) return std::nullopt;
  return *best;
}

}  // namespace gnx::session
