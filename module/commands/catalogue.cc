// The command catalogue's checks and its one accessor; the rows are in catalogue.h.
#include "module/commands/catalogue.h"

#include <algorithm>
#include <iterator>

namespace gnx::module::commands {
namespace {

// ---- what the builder relies on ----

constexpr bool WellFormed(const Command& c) {
  if (c.transactions.empty() || c.codes.empty()) return false;
  // Transactions ascend: one numbered 0, or several numbered from 1.
  for (std::size_t i = 0; i < c.transactions.size(); ++i) {
    const auto expected = static_cast<std::int32_t>(c.transactions.size() == 1 ? 0 : i + 1);
    if (c.transactions[i].number != expected) return false;
  }
  for (std::size_t i = 1; i < c.codes.size(); ++i) {
    if (c.codes[i - 1]->code >= c.codes[i]->code) return false;
  }
  return true;
}

// Names are unique: CommandNumber finds exactly one row.
constexpr bool NamesUnique() {
  for (std::size_t i = 0; i < std::size(kCommands); ++i) {
    for (std::size_t j = i + 1; j < std::size(kCommands); ++j) {
      if (kCommands[i].name == kCommands[j].name) return false;
    }
  }
  return true;
}

static_assert(std::size(kCommands) == 29);
static_assert(NamesUnique());
static_assert(std::all_of(std::begin(kCommands), std::end(kCommands), WellFormed));
static_assert(std::is_sorted(std::begin(kCommands), std::end(kCommands),
                             [](const Command& a, const Command& b) { return a.number < b.number; }));

}  // namespace

std::span<const Command> Catalogue() { return kCommands; }

}  // namespace gnx::module::commands
