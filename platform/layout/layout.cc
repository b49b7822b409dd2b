/*
 * Turns a command, as the host computes it now, into a CommandLayout. Read maps a number to a name
 * through a map learnt from the host's items, Compute fetches the definition afresh, and
 * ReadComputed picks one transaction, copies its request and reply fields through ReadFields and
 * collects the response codes. Variable type facts come through TypeOf and are cached per name for
 * the reader's lifetime. Response-code texts and classes come from the command's own list first
 * and the common tables second.
 */
#include "platform/layout/layout.h"

#include <cctype>
#include <cmath>

#include "gnx/error.h"
#include "hart/status.h"
#include "platform/reference/records.h"
#include "platform/reference/trace.h"

namespace gnx::layout {
namespace {

constexpr const char* kSource = "LayoutReader";

// True as soon as any range entry has a finite minimum or maximum. An absent, empty, NaN or
// infinite bound counts as no bound, and a type with no ranges yields false.
bool RangeForbidsNonFinite(const ref::TypeSpec& type) {
  for (const auto& [index, range] : type.ranges) {
    auto finite = [](const std::optional<Value>& v) { return v && !v->empty() && std::isfinite(v->AsDouble()); };
    if (finite(range.min) || finite(range.max)) return true;
  }
  return false;
}

}  // namespace

// Positions are zero-based on input and shown one-based: a reference to `x` at position 2 reads
// "field 3 (`x`)", and a constant 5 at position 0 reads "field 1 (constant 5)".
std::string Field::Describe(std::size_t position) const {
  std::string out = "field " + std::to_string(position + 1);
  if (kind == FieldKind::kConstant) return out + " (constant " + std::to_string(constant) + ")";
  return out + (variable.empty() ? std::string(" (empty reference)") : " (`" + variable + "`)");
}

const ResponseCode* CommandLayout::Code(std::int32_t code) const {
  for (const ResponseCode& c : codes) {
    if (c.code == code) return &c;
  }
  return nullptr;
}

std::optional<std::int32_t> CommandLayout::CodeType(std::int32_t code) const {
  if (const ResponseCode* listed = Code(code)) return listed->type;
  return CommonResponseCodeType(code);
}

std::string CommandLayout::CodeText(std::int32_t code) const { return ResponseCodeText(def.get(), code); }

std::optional<std::int32_t> CommonResponseCodeType(std::int32_t code) {
  namespace rc = hart::response_code;
  // Codes outside 0 to 0x7F, and codes in that range without a common text, get no class; any
  // other common code not named below is a miscellaneous error.
  if (code < 0 || code > 0x7F || !hart::CommonResponseCodeText(static_cast<std::uint8_t>(code))) return std::nullopt;
  switch (code) {
    case rc::kSuccess:
      return kSuccess;
    case rc::kWarning:
      return kMiscWarning;
    case rc::kInvalidSelection:
    case rc::kParameterTooLarge:
    case rc::kParameterTooSmall:
      return kDataEntryError;
    case rc::kWriteProtected:
    case rc::kAccessRestricted:
      return kModeError;
    default:
      return kMiscError;
  }
}

std::string ResponseCodeText(const ref::CommandDef* def, std::int32_t code) {
  auto* list = def ? ref::Exactly<ref::ResponseCodeList>(def->response_codes.get()) : nullptr;
  for (const auto& c : list ? list->codes : std::vector<std::shared_ptr<IResponseCodeDef>>{}) {
    auto* rc = ref::Exactly<ref::ResponseCodeDef>(c.get());
    // The first entry with this code and a description wins; an entry with the code but no
    // description is passed over.
    if (rc && rc->code == code && rc->description) return *rc->description;
  }
  std::string text;
  // Codes from the communication-error flag up to 0xFF are described with that flag cleared,
  // falling back to a generic text; codes below the flag use the common table; negative codes and
  // codes above 0xFF stay empty.
  if (code >= hart::kCommErrorFlag && code <= 0xFF) {
    text = hart::DescribeCommStatus(static_cast<std::uint8_t>(code & ~hart::kCommErrorFlag));
    if (text.empty()) text = "communication error";
  } else if (code >= 0 && code < hart::kCommErrorFlag) {
    if (auto common = hart::CommonResponseCodeText(static_cast<std::uint8_t>(code))) text = *common;
  }
  // Only the fallback texts are capitalised; a description from the command's own list is returned
  // as written.
  if (!text.empty()) text.front() = static_cast<char>(std::toupper(static_cast<unsigned char>(text.front())));
  return text;
}

// Rebuilds the whole map from the host's item list. When two commands share a number, the first in
// item order keeps it. A command whose computation throws is left out rather than failing the
// scan.
void LayoutReader::LearnCommands() {
  ref::HostLookup quiet(host_);
  command_names_.clear();
  for (const auto& item : host_.items().items) {
    if (ref::RefKind(item->ref) != kCommandItem) continue;
    std::string name = ref::RefName(item->ref);
    try {
      auto def = host_.Command(name);
      if (def && def->number && !command_names_.contains(*def->number)) command_names_[*def->number] = name;
    } catch (const std::exception&) {
      // A command the module cannot complete is not reachable by number.
    }
  }
  commands_learnt_ = true;
}

std::string LayoutReader::CommandName(std::int32_t number) {
  // Command numbers are fixed once registered; learn them once, and again on a miss (a
  // module initialised after the reader was made).
  auto it = command_names_.find(number);
  if (it != command_names_.end()) return it->second;
  // Each lookup of a number no command has repeats this full scan.
  LearnCommands();
  it = command_names_.find(number);
  return it == command_names_.end() ? std::string() : it->second;
}

std::vector<std::int32_t> LayoutReader::CommandNumbers() {
  // Since std::map keeps its keys ordered, the numbers come out ascending.
  if (!commands_learnt_) LearnCommands();
  std::vector<std::int32_t> numbers;
  for (const auto& [number, name] : command_names_) numbers.push_back(number);
  return numbers;
}

// Results are cached by name, including a variable with no TypeSpec (type_code -1, size 0, not
// finite-only). The reference points into an unordered_map, whose elements keep their address
// across later insertions.
const LayoutReader::VariableType& LayoutReader::TypeOf(const std::string& variable) {
  auto it = types_.find(variable);
  if (it != types_.end()) return it->second;
  VariableType facts;
  {
    ref::HostLookup quiet(host_);
    auto def = host_.Variable(variable);
    auto* type = def ? dynamic_cast<ref::TypeSpec*>(def->Type().get()) : nullptr;
    if (type) {
      facts.type_code = type->type_code.value_or(-1);
      facts.size = type->size.value_or(0);
      facts.finite_only = facts.type_code == kFloat && RangeForbidsNonFinite(*type);
    }
  }
  return types_.emplace(variable, facts).first->second;
}

std::shared_ptr<ref::CommandDef> LayoutReader::Compute(const std::string& name) {
  // The kernel's own work leaves no trace lines; its diagnostics (a reference that evaluates
  // to nothing) stay, as they tell the user why a field is empty.
  ref::Trace::Pause pause(&host_.trace());
  auto def = host_.Command(name);
  if (!def) throw Error(kErrNotFound, kSource, "the device describes no command '" + name + "'");
  return def;
}

// Appends to `out` without clearing it. A list that is not exactly a DataItemList adds nothing,
// and other entry types are skipped, so field positions count only accepted entries.
void LayoutReader::ReadFields(const std::shared_ptr<IDataItemList>& list, std::vector<Field>& out) {
  auto* l = ref::Exactly<ref::DataItemList>(list.get());
  if (!l) return;
  out.reserve(l->items.size());
  for (const auto& item : l->items) {
    auto* d = ref::Exactly<ref::DataItemDef>(item.get());
    if (!d) continue;
    Field& f = out.emplace_back();
    // An item with no item type is read as a constant; missing constant, mask, info and index
    // default to 0 or false, and the mask keeps only its low eight bits.
    f.kind = d->item_type.value_or(kConstantField) == kReferenceField ? FieldKind::kReference : FieldKind::kConstant;
    f.constant = d->constant.value_or(0);
    f.mask = static_cast<std::uint8_t>(d->mask.value_or(0) & 0xFF);
    f.info = d->info.value_or(kFalse) != kFalse;
    f.index = d->index.value_or(kFalse) != kFalse;
    // A reference with no target, or to something other than a variable, stays the empty reference
    // with the default type facts.
    if (f.kind == FieldKind::kReference && d->ref && ref::RefKind(d->ref) == kVariableItem) {
      f.variable = ref::RefName(d->ref);
      const VariableType& t = TypeOf(f.variable);
      f.type_code = t.type_code;
      f.size = t.size;
      f.finite_only = t.finite_only;
    }
  }
}

CommandLayout LayoutReader::ReadByName(const std::string& name, std::optional<std::int32_t> transaction) {
  return ReadComputed(Compute(name), name, transaction);
}

CommandLayout LayoutReader::ReadComputed(std::shared_ptr<ref::CommandDef> def, const std::string& name,
                                         std::optional<std::int32_t> transaction) {
  if (!def) throw Error(kErrNotFound, kSource, "the device describes no command '" + name + "'");
  CommandLayout layout;
  layout.name = name;
  layout.number = def->number.value_or(-1);
  layout.operation = def->operation.value_or(kOperationCommand);
  ref::TransactionDef* chosen = nullptr;
  for (const auto& t :
       def->transactions ? def->transactions->transactions : std::vector<std::shared_ptr<ITransactionDef>>{}) {
    auto* td = ref::Exactly<ref::TransactionDef>(t.get());
    if (!td) continue;
    std::int32_t n = td->number.value_or(0);
    // With a transaction asked for, the first entry with that number is taken and the loop stops;
    // otherwise the lowest number wins and ties keep the earlier entry. Missing numbers count as
    // 0, so entries numbered 3, unnumbered and 2 select the unnumbered one.
    if (transaction ? n == *transaction : (!chosen || n < chosen->number.value_or(0))) chosen = td;
    if (transaction && chosen) break;
  }
  if (!chosen) {
    throw Error(kErrNotFound, kSource,
                "command " + std::to_string(layout.number) + " (" + name + ")" +
                    (transaction ? " has no transaction " + std::to_string(*transaction)
                                 : std::string(" has no transaction: there is no request to send")));
  }
  layout.transaction = chosen->number.value_or(0);
  ReadFields(chosen->request, layout.request);
  ReadFields(chosen->reply, layout.reply);
  auto* codes = ref::Exactly<ref::ResponseCodeList>(def->response_codes.get());
  for (const auto& c : codes ? codes->codes : std::vector<std::shared_ptr<IResponseCodeDef>>{}) {
    auto* rc = ref::Exactly<ref::ResponseCodeDef>(c.get());
    // Entries without a code are dropped; a code with no type is classed as a miscellaneous error.
    if (rc && rc->code) layout.codes.push_back({*rc->code, rc->type.value_or(kMiscError)});
  }
  layout.def = std::move(def);
  return layout;
}

CommandLayout LayoutReader::Read(std::int32_t number, std::optional<std::int32_t> transaction) {
  std::string name = CommandName(number);
  if (name.empty()) throw Error(kErrNotFound, kSource, "the device describes no command " + std::to_string(number));
  return ReadByName(name, transaction);
}

// Unnumbered transactions appear as 0, and duplicate numbers are kept.
std::vector<std::int32_t> LayoutReader::Transactions(const std::string& name) {
  auto def = Compute(name);
  std::vector<std::int32_t> numbers;
  for (const auto& t :
       def->transactions ? def->transactions->transactions : std::vector<std::shared_ptr<ITransactionDef>>{}) {
    if (auto* td = ref::Exactly<ref::TransactionDef>(t.get())) numbers.push_back(td->number.value_or(0));
  }
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

}  // namespace gnx::layout
