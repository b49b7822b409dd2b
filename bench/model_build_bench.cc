// The whole model as a host builds it when it first opens the device: every Init...
// operation and every Compute... operation over the item table, in a host of its own. The
// baseline allocates and fills the very same host records without the module: the records
// of one module run are copied, record by record, into a fresh host. The ratio is what the
// module costs beyond the records it leaves behind.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "gnx/plugin.h"
#include "platform/loader/module_loader.h"
#include "platform/reference/host.h"
#include "platform/reference/records.h"

namespace {

using gnx::host::LoadedModule;
using namespace gnx::ref;

// Builds the module from the four entry points linked into this binary; each benchmark makes its
// own, so no module state is shared between them.
std::unique_ptr<LoadedModule> Linked() {
  return LoadedModule::FromEntryPoints(
      {&DllGetClassObject, &DllCanUnloadNow, &DllRegisterServer, &DllUnregisterServer});
}

// Every registered item of a kind with records, completed.
std::vector<gnx::HostObjectPtr> CompleteAll(Host& host) {
  // The item count is only a capacity guess: items whose kind matches no RecordKind add nothing to
  // the result.
  std::vector<gnx::HostObjectPtr> records;
  records.reserve(host.items().items.size());
  for (const auto& item : host.items().items) {
    const std::int32_t kind = RefKind(item->ref);
    // An item is completed once for each kRecordKinds entry with its kind; items of any other kind
    // are skipped, so the vector holds only records the host can complete.
    for (const RecordKind& k : kRecordKinds) {
      if (k.kind == kind) records.push_back(host.Complete(kind, RefName(item->ref)));
    }
  }
  return records;
}

// Deep copies of the reference host's records: each record allocated anew and filled with
// the same attributes, each child record copied the same way.
class Copier {
 public:
  // Copy-constructs `from` into a fresh allocation; pointer members still point at the source's
  // children until the methods below replace them, which is why each of them walks its children
  // after calling New.
  template <class R>
  std::shared_ptr<R> New(const R& from) {
    return std::make_shared<R>(from);
  }

  // Anything As cannot view as an ItemRef comes back unchanged and stays shared with the source
  // host instead of being copied.
  gnx::ItemRefPtr Ref(const gnx::ItemRefPtr& p) {
    auto r = As<ItemRef>(p);
    return r ? New(*r) : p;
  }
  // The list itself is copied first, then every entry is swapped for its own copy through Ref, so
  // the new list shares no ItemRef with the source.
  std::shared_ptr<gnx::IItemRefList> Refs(const std::shared_ptr<gnx::IItemRefList>& p) {
    auto r = As<ItemRefList>(p);
    if (!r) return p;
    auto to = New(*r);
    for (auto& ref : to->refs) ref = Ref(ref);
    return to;
  }
  std::shared_ptr<gnx::IRelationItemList> Refs(const std::shared_ptr<gnx::IRelationItemList>& p) {
    auto r = As<RelationItemList>(p);
    if (!r) return p;
    auto to = New(*r);
    for (auto& ref : to->refs) ref = Ref(ref);
    return to;
  }

  std::shared_ptr<gnx::IClassSet> Classes(const std::shared_ptr<gnx::IClassSet>& p) {
    auto r = As<ClassSet>(p);
    return r ? New(*r) : p;
  }
  std::shared_ptr<gnx::IOutputClassList> Outputs(const std::shared_ptr<gnx::IOutputClassList>& p) {
    auto r = As<OutputClassList>(p);
    if (!r) return p;
    auto to = New(*r);
    for (auto& c : to->classes) {
      if (auto o = As<OutputClass>(c)) c = New(*o);
    }
    return to;
  }
  // Plain enum values are copied one level deep; bit enum values also get their classes, their
  // status classes with the output classes inside, and their action reference copied; the indexed
  // array goes through Array so its elements are copied as well.
  std::shared_ptr<gnx::ITypeSpec> Type(const std::shared_ptr<gnx::ITypeSpec>& p) {
    auto r = As<TypeSpec>(p);
    if (!r) return p;
    auto to = New(*r);
    for (auto& [value, e] : to->enum_values) {
      if (auto v = As<EnumValue>(e)) e = New(*v);
    }
    for (auto& [value, e] : to->bit_enum_values) {
      auto v = As<BitEnumValue>(e);
      if (!v) continue;
      auto copy = New(*v);
      copy->classes = Classes(copy->classes);
      if (auto s = As<StatusClassSet>(copy->status_classes)) {
        auto set = New(*s);
        set->output_classes = Outputs(set->output_classes);
        copy->status_classes = set;
      }
      copy->action = Ref(copy->action);
      e = copy;
    }
    if (auto a = As<ArrayDef>(to->indexed_array)) to->indexed_array = Array(*a);
    if (auto i = As<IndexValueList>(to->index_values)) to->index_values = New(*i);
    return to;
  }
  // `classes` is dereferenced and copied directly, without As, whenever it is set; the four edit,
  // read and write lists go through Refs.
  std::shared_ptr<VariableDef> Variable(const VariableDef& from) {
    auto to = New(from);
    to->ref = Ref(to->ref);
    if (to->classes) to->classes = New(*to->classes);
    // Iterating over pointers to the four members lets each list be replaced in place by its copy.
    for (auto* list : {&to->pre_edit, &to->post_edit, &to->post_read, &to->post_write}) *list = Refs(*list);
    to->type = Type(to->type);
    return to;
  }
  std::shared_ptr<gnx::IDataItemList> Fields(const std::shared_ptr<gnx::IDataItemList>& p) {
    auto r = As<DataItemList>(p);
    if (!r) return p;
    auto to = New(*r);
    for (auto& f : to->items) {
      if (auto d = As<DataItemDef>(f)) {
        auto copy = New(*d);
        copy->ref = Ref(copy->ref);
        f = copy;
      }
    }
    return to;
  }
  // Each transaction is copied along with its request and reply field lists, and each response
  // code is copied inside a fresh code list, so nothing below the command is shared.
  std::shared_ptr<CommandDef> Command(const CommandDef& from) {
    auto to = New(from);
    to->ref = Ref(to->ref);
    if (to->transactions) {
      to->transactions = New(*to->transactions);
      for (auto& t : to->transactions->transactions) {
        if (auto d = As<TransactionDef>(t)) {
          auto copy = New(*d);
          copy->request = Fields(copy->request);
          copy->reply = Fields(copy->reply);
          t = copy;
        }
      }
    }
    if (auto codes = As<ResponseCodeList>(to->response_codes)) {
      auto copy = New(*codes);
      for (auto& c : copy->codes) {
        if (auto d = As<ResponseCodeDef>(c)) c = New(*d);
      }
      to->response_codes = copy;
    }
    return to;
  }
  std::shared_ptr<ArrayDef> Array(const ArrayDef& from) {
    auto to = New(from);
    to->ref = Ref(to->ref);
    if (auto list = As<ArrayElementList>(to->elements)) {
      auto copy = New(*list);
      for (auto& e : copy->elements) {
        if (auto d = As<ArrayElementDef>(e)) {
          auto element = New(*d);
          element->ref = Ref(element->ref);
          e = element;
        }
      }
      to->elements = copy;
    }
    return to;
  }
  std::shared_ptr<CollectionDef> Collection(const CollectionDef& from) {
    auto to = New(from);
    to->ref = Ref(to->ref);
    if (auto list = As<CollectionMemberList>(to->members)) {
      auto copy = New(*list);
      for (auto& m : copy->members) {
        if (auto d = As<CollectionMemberDef>(m)) {
          auto member = New(*d);
          member->ref = Ref(member->ref);
          m = member;
        }
      }
      to->members = copy;
    }
    return to;
  }
  std::shared_ptr<MenuDef> Menu(const MenuDef& from) {
    auto to = New(from);
    to->ref = Ref(to->ref);
    if (auto list = As<MenuItemList>(to->items)) {
      auto copy = New(*list);
      for (auto& i : copy->items) {
        if (auto d = As<MenuItemDef>(i)) {
          auto item = New(*d);
          item->ref = Ref(item->ref);
          i = item;
        }
      }
      to->items = copy;
    }
    return to;
  }
  std::shared_ptr<MethodDef> Method(const MethodDef& from) {
    auto to = New(from);
    to->ref = Ref(to->ref);
    if (to->classes) to->classes = New(*to->classes);
    return to;
  }
  std::shared_ptr<RefreshRelationDef> Refresh(const RefreshRelationDef& from) {
    auto to = New(from);
    to->ref = Ref(to->ref);
    to->dependents = Refs(to->dependents);
    to->triggers = Refs(to->triggers);
    return to;
  }
  std::shared_ptr<UnitRelationDef> Unit(const UnitRelationDef& from) {
    auto to = New(from);
    to->ref = Ref(to->ref);
    to->dependents = Refs(to->dependents);
    to->unit = Ref(to->unit);
    return to;
  }

  // Tries the record types in a fixed order and the first match decides: a MenuDef goes to Menu. A
  // record of none of these types is returned as is, shared with the source.
  gnx::HostObjectPtr Any(const gnx::HostObjectPtr& p) {
    if (auto r = As<VariableDef>(p)) return Variable(*r);
    if (auto r = As<CommandDef>(p)) return Command(*r);
    if (auto r = As<MenuDef>(p)) return Menu(*r);
    if (auto r = As<MethodDef>(p)) return Method(*r);
    if (auto r = As<RefreshRelationDef>(p)) return Refresh(*r);
    if (auto r = As<UnitRelationDef>(p)) return Unit(*r);
    if (auto r = As<ArrayDef>(p)) return Array(*r);
    if (auto r = As<CollectionDef>(p)) return Collection(*r);
    return p;
  }
};

// Everything inside the loop is timed: building the host, InitAll, completing every record and
// destroying the host at the end of each iteration.
void BM_ModelBuild_Module(benchmark::State& state) {
  auto module = Linked();
  std::size_t records = 0;
  while (state.KeepRunning()) {
    Host host(&module->data_model());
    host.InitAll();
    // Only the last iteration's count survives into the counter; every iteration builds the same
    // model, so it is the same number each time.
    records = CompleteAll(host).size();
    benchmark::DoNotOptimize(records);
  }
  state.counters["records"] = static_cast<double>(records);
}
BENCHMARK(BM_ModelBuild_Module);

// The same item table and completed records, copied into a fresh host without calling the
// module.
void BM_ModelBuild_RecordsAlone(benchmark::State& state) {
  // The source host is built and completed once, outside the timed loop, so only the copying below
  // is measured.
  auto module = Linked();
  Host source(&module->data_model());
  source.InitAll();
  const std::vector<gnx::HostObjectPtr> completed = CompleteAll(source);
  while (state.KeepRunning()) {
    // A fresh host each iteration, so items and list entries never pile up from one iteration to
    // the next.
    Host host(&module->data_model());
    Copier copy;
    auto& items = host.items().items;
    items.reserve(source.items().items.size());
    for (const auto& item : source.items().items) {
      // Each item is rebuilt on the new host's environment from a copied reference and a copied
      // record, as InitAll would leave it.
      items.push_back(std::make_shared<ItemInstance>(host.env(), copy.Ref(item->ref), copy.Any(item->record)));
    }
    // The command and relation lists are copied as well, so the new host carries the same lists
    // the module filled in source.
    for (const auto& ref : source.command_list().refs) host.command_list().refs.push_back(copy.Ref(ref));
    for (const auto& ref : source.relation_list().refs) host.relation_list().refs.push_back(copy.Ref(ref));
    std::vector<gnx::HostObjectPtr> records;
    records.reserve(completed.size());
    // The completed records are copied into a vector, like the one CompleteAll returns in the
    // module benchmark, and kept alive until the iteration ends.
    for (const auto& record : completed) records.push_back(copy.Any(record));
    benchmark::DoNotOptimize(records.data());
  }
  // Reports the same counter name and count as BM_ModelBuild_Module, so the two runs line up
  // record for record when their times are compared.
  state.counters["records"] = static_cast<double>(completed.size());
}
BENCHMARK(BM_ModelBuild_RecordsAlone);

}  // namespace
