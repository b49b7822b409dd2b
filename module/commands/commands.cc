// Registration and completion of the commands: one procedure reads a catalogue row and
// writes it into the host's records in the order the host observes.
#include <string>

#include "module/commands/command_model.h"
#include "module/frame/catalogues.h"
#include "module/frame/host_calls.h"

namespace gnx::module {
namespace commands {

// English first, then each other language that has text, joined as tag plus segment. Empty
// segments are dropped, so an English-only text such as the parameter-write code 8 comes out as
// just its English words.
std::string Description(const ResponseText& text) {
  std::string out(text.en);
  for (auto [tag, segment] : {std::pair{"|fr|", text.fr}, std::pair{"|de|", text.de}, std::pair{"|kt|", text.kt}}) {
    if (!segment.empty()) out.append(tag).append(segment);
  }
  return out;
}

namespace {

// Selects which of the transaction's two lists AddFields fetches for each add.
enum class Direction { kRequest, kReply };

// Resolves a field to the reference the host item stores. Site sources go through the kernel with
// the current values. Constants return null here, but AddFields never asks for them.
ItemRefPtr FieldRef(IKernel& Kernel, IComponentModel& ComponentModel, const Field& field) {
  switch (field.source) {
    case FieldSource::kVariable:
      return NewRef(ComponentModel, field.variable, kVariableItem);
    case FieldSource::kElementMember:
      return EvaluateElementMember(Kernel, ComponentModel, field.site);
    case FieldSource::kIndexedElement:
      return EvaluateIndexedElement(Kernel, ComponentModel, field.site);
    case FieldSource::kConstant:
      break;
  }
  return nullptr;
}

// Every field goes in at position 1, so the list is filled from its last field to its
// first and reads in wire order. The list is fetched from its transaction for every
// field, as the item table and the log are fetched for every add.
void AddFields(IKernel& Kernel, IComponentModel& ComponentModel, ITransactionDef& transaction, Direction direction,
               std::span<const Field> fields, std::string_view command) {
  // Example: for fields A, B, C, adding C, then B at position 1, then A at position 1 leaves A, B,
  // C. Site evaluation and any log lines therefore run last field first.
  for (auto it = fields.rbegin(); it != fields.rend(); ++it) {
    const Field& field = *it;
    std::shared_ptr<IDataItemDef> item = ComponentModel.Factory().NewDataItemDef();
    // A constant field gets only its type and value. The mask and flags are never written for it.
    if (field.source == FieldSource::kConstant) {
      item->ItemType(kConstantField);
      item->Constant(field.constant);
    } else {
      item->ItemType(kReferenceField);
      item->Ref(FieldRef(Kernel, ComponentModel, field));
      // The mask is written for every reference field, even 0, while info and index are written
      // only when set. The tests' traces depend on exactly this pattern.
      item->Mask(field.mask);
      if (field.info) item->Info(kTrue);
      if (field.index) item->Index(kTrue);
    }
    // Require turns a list the host did not provide into an error that names the list and the
    // command.
    if (direction == Direction::kRequest) {
      Require(transaction.Request(), "request list of command", command).Add(item, 1, 0);
    } else {
      Require(transaction.Reply(), "reply list of command", command).Add(item, 1, 0);
    }
  }
}

void AddTransaction(IKernel& Kernel, IComponentModel& ComponentModel, ICommandDef& command, const Command& row,
                    const Transaction& layout) {
  IHostFactory& factory = ComponentModel.Factory();
  // The request list is created and filled before the reply list is created, and the host sees the
  // calls in that order.
  std::shared_ptr<ITransactionDef> transaction = factory.NewTransactionDef();
  transaction->Number(layout.number);
  transaction->Request(factory.NewDataItemList());
  AddFields(Kernel, ComponentModel, *transaction, Direction::kRequest, layout.request, row.name);
  transaction->Reply(factory.NewDataItemList());
  AddFields(Kernel, ComponentModel, *transaction, Direction::kReply, layout.reply, row.name);
  // Added after the body, because each add prepends, so the two status bytes end up first on the
  // wire.
  AddFields(Kernel, ComponentModel, *transaction, Direction::kReply, kReplyStatus, row.name);
  // Appended only once both lists are complete. The command keeps its transactions in row order.
  Require(command.Transactions(), "transaction list of command", row.name).Add(transaction);
}

void Complete(IKernel& Kernel, IComponentModel& ComponentModel, ICommandDef& command, const Command& row) {
  // Number and operation are written before any transaction is built.
  command.Number(row.number);
  command.Operation(row.operation);
  for (const Transaction& layout : row.transactions) AddTransaction(Kernel, ComponentModel, command, row, layout);

  IHostFactory& factory = ComponentModel.Factory();
  // A fresh list is created on every call, so codes from an earlier completion are not kept.
  command.ResponseCodes(factory.NewResponseCodeList());
  for (const ResponseCode* code : row.codes) {
    std::shared_ptr<IResponseCodeDef> def = factory.NewResponseCodeDef();
    def->Code(code->code);
    def->Type(code->type);
    def->Description(Description(code->text));
    // Help is always written, and always empty.
    def->Help("");
    Require(command.ResponseCodes(), "response code list of command", row.name).Add(def);
  }
}

}  // namespace
}  // namespace commands

// For each catalogue row, in number order, this makes eight host calls: create and set a command
// reference, add it to the list, create the record, define it, take its item, fetch the table, and
// add the item.
void RegisterCommands(IComponentModel& ComponentModel, IItemRefList& CommandList) {
  for (const commands::Command& row : commands::Catalogue()) {
    ItemRefPtr ref = NewRef(ComponentModel, row.name, kCommandItem);
    CommandList.Add(ref);
    std::shared_ptr<ICommandDef> command = ComponentModel.Factory().NewCommandDef();
    command->Define(ref, 0, 0);
    ItemInstancePtr item = command->AsItem();
    Require(ComponentModel.Items(), "item table for command", row.name).Add(item);
  }
}

bool DispatchCmdAttrs(IKernel& Kernel, IComponentModel& ComponentModel, const std::string& Name,
                      std::shared_ptr<ICommandDef>& Obj) {
  // An exact name match. The tests show that different case, extra spaces or a prefix are not
  // found, and then the record is left untouched and false is returned.
  const commands::Command* row = FindByName(commands::Catalogue(), Name);
  if (row == nullptr) return false;
  // Only a known name reaches Require, so a null record fails with "command record" only for names
  // in the catalogue.
  commands::Complete(Kernel, ComponentModel, Require(Obj, "command record", Name), *row);
  return true;
}

}  // namespace gnx::module
