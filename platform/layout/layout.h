// The layout reader: one command's transaction as the module computes it at this moment,
// turned into a complete layout the engine can encode and decode.
//
// A command is computed afresh (ComputeCmdAttrs) at every read, because layouts depend on
// current values: commands 142, 144 and 145 pick their array element through an index
// variable's current value. The reader keeps only facts the module fixes once and for all:
// the command numbers (fixed at registration) and each variable's type code, size and
// whether its range forbids a non-finite value (catalogue rows, never conditional). Both
// caches live as long as the reader.
//
// Methods (MethodContext::Transact), the engine and the host's own reads and writes all
// read layouts through this one reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/reference/host.h"

namespace gnx::layout {

enum class FieldKind { kReference, kConstant };

// One field of a request or reply, in wire order.
struct Field {
  FieldKind kind = FieldKind::kReference;
  std::int16_t constant = 0;  // a constant field's value
  std::uint8_t mask = 0;      // bits inside a shared byte; 0 = whole bytes
  bool info = false;
  bool index = false;
  // The variable a reference names; empty for a constant or the empty reference (a reference
  // evaluation that found nothing).
  std::string variable;
  std::int32_t type_code = -1;  // the variable's TypeCode, -1 when it has none
  std::int32_t size = 0;        // the variable's Size (characters for packed ASCII)
  bool finite_only = false;     // the variable's range forbids NaN and infinities

  bool is_empty_reference() const { return kind == FieldKind::kReference && variable.empty(); }
  // "field 3 (`variable_array_val[...]`)" style naming for messages: position and variable.
  std::string Describe(std::size_t position) const;
};

struct ResponseCode {
  std::int32_t code = 0;
  std::int32_t type = 0;  // ResponseCodeType
};

// One transaction of one command, as computed now.
struct CommandLayout {
  std::string name;
  std::int32_t number = 0;
  std::int32_t operation = 0;
  std::int32_t transaction = 0;
  std::vector<Field> request;
  std::vector<Field> reply;
  std::vector<ResponseCode> codes;
  // The computed command, for texts (response-code descriptions) read only when shown.
  std::shared_ptr<ref::CommandDef> def;

  // `code` as the command's own list names it; null when the list does not.
  const ResponseCode* Code(std::int32_t code) const;
  // The class (ResponseCodeType) of `code`: the list's, else the common code's
  // (CommonResponseCodeType); nothing when neither names it.
  std::optional<std::int32_t> CodeType(std::int32_t code) const;
  // The text of `code` (a reply's first status byte) as ResponseCodeText gives it.
  std::string CodeText(std::int32_t code) const;
};

// The text of a reply's first status byte for command `def`, in the module's multi-language
// form: the command's own list's description of the code; else, for a response code the
// list does not name, the common text of that code (hart/response_codes.def), and for a
// communication-error byte (bit 7 set) the texts of its bits (hart/comm_status.def), each
// with a capital first letter as the module writes its texts; "" for a code neither names.
std::string ResponseCodeText(const ref::CommandDef* def, std::int32_t code);
// The class of a common response code a command's list does not name: 0 success, 8 a
// warning, 2-4 data-entry errors, 7 and 16 mode errors, 5, 6, 32 and 64 other errors;
// nothing for a code that is no common one.
std::optional<std::int32_t> CommonResponseCodeType(std::int32_t code);

class LayoutReader {
 public:
  explicit LayoutReader(ref::Host& host) : host_(host) {}

  // The name of the command with this number, "" when the module describes none.
  std::string CommandName(std::int32_t number);
  // Every command number the module describes, ascending.
  std::vector<std::int32_t> CommandNumbers();

  // Computes command `number` now and reads one transaction: `transaction` when given (an
  // error when the command lacks it), else transaction 0 or, for a command with several,
  // the lowest-numbered. Throws gnx::Error naming the command for an unknown number.
  CommandLayout Read(std::int32_t number, std::optional<std::int32_t> transaction = std::nullopt);
  // The same by name (for plans, which know commands by name).
  CommandLayout ReadByName(const std::string& name, std::optional<std::int32_t> transaction = std::nullopt);
  // The reading alone, of command `name` as computed before.
  CommandLayout ReadComputed(std::shared_ptr<ref::CommandDef> def, const std::string& name,
                             std::optional<std::int32_t> transaction = std::nullopt);
  // Every transaction number of the command as computed now, ascending.
  std::vector<std::int32_t> Transactions(const std::string& name);

  // The cached type facts of a variable (for encoders that start from a name).
  struct VariableType {
    std::int32_t type_code = -1;
    std::int32_t size = 0;
    bool finite_only = false;
  };
  const VariableType& TypeOf(const std::string& variable);

  ref::Host& host() { return host_; }

 private:
  void LearnCommands();
  std::shared_ptr<ref::CommandDef> Compute(const std::string& name);
  void ReadFields(const std::shared_ptr<IDataItemList>& list, std::vector<Field>& out);

  ref::Host& host_;
  bool commands_learnt_ = false;
  std::map<std::int32_t, std::string> command_names_;
  std::unordered_map<std::string, VariableType> types_;
};

}  // namespace gnx::layout
