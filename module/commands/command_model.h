// The command catalogue as data: each command's number, operation, transactions with
// their request and reply layouts, and response codes. One procedure (commands.cc) turns a
// row into host records; the rows themselves are in catalogue.cc.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "gnx/host.h"
#include "module/commands/response_codes.h"
#include "module/frame/reference.h"

namespace gnx::module::commands {

// Where a field's value comes from.
enum class FieldSource : std::uint8_t {
  kVariable,        // a plain variable, named
  kElementMember,   // array[index].MEMBER, resolved through the kernel, must be a variable
  kIndexedElement,  // array[index_variable], resolved through the kernel with the index's current value
  kConstant,        // a fixed byte
};

// One field of a request or reply layout, in wire order.
struct Field {
  FieldSource source = FieldSource::kVariable;
  std::string_view variable;  // kVariable
  ReferenceSite site;         // kElementMember, kIndexedElement
  std::int32_t mask = 0;      // 0: the field takes whole bytes
  bool info = false;
  bool index = false;
  std::int16_t constant = 0;  // kConstant

  constexpr Field Mask(std::int32_t m) const {
    Field f = *this;
    f.mask = m;
    return f;
  }
  constexpr Field Info() const {
    Field f = *this;
    f.info = true;
    return f;
  }
  constexpr Field Index() const {
    Field f = *this;
    f.index = true;
    return f;
  }
};

constexpr Field Var(std::string_view name) { return {.source = FieldSource::kVariable, .variable = name}; }

// dynamic_variables[element].MEMBER, written at `line`, `column` of `source`.
constexpr Field DynamicVariable(std::int16_t element, std::string_view member, std::string_view source, int line,
                                int column) {
  return {.source = FieldSource::kElementMember,
          .site = {.base = "dynamic_variables",
                   .index = element,
                   .member = member,
                   .source = source,
                   .line = line,
                   .column = column}};
}

// array[index_variable], written at `line`, `column` of `source`.
constexpr Field Indexed(std::string_view array, std::string_view index_variable, std::string_view source, int line,
                        int column) {
  return {.source = FieldSource::kIndexedElement,
          .site = {.base = array, .index_variable = index_variable, .source = source, .line = line, .column = column}};
}

constexpr Field Const(std::int16_t value) { return {.source = FieldSource::kConstant, .constant = value}; }

// A reply layout lists only what follows the two status bytes every reply opens with.
struct Transaction {
  std::int32_t number;
  std::span<const Field> request;
  std::span<const Field> reply;
};

struct Command {
  std::string_view name;
  std::int32_t number;
  CommandOperation operation;
  std::span<const Transaction> transactions;
  std::span<const ResponseCode* const> codes;  // ascending code
};

// The two status bytes that open every reply.
inline constexpr Field kReplyStatus[] = {Var("response_code"), Var("device_status")};

// The 29 commands in registration and dispatch order.
std::span<const Command> Catalogue();

}  // namespace gnx::module::commands
