#include "platform/dump/dump.h"

#include <sstream>
#include <string>

#include "platform/text/multilang.h"
#include "platform/values/value_json.h"

namespace gnx::dump {

using json = nlohmann::ordered_json;
using namespace gnx::ref;  // NOLINT(google-build-using-namespace)
using values::ValueJson;

namespace {

template <class T>
json Opt(const std::optional<T>& v) {
  return v ? json(*v) : json(nullptr);
}

json OptValue(const std::optional<Value>& v) { return v ? ValueJson(*v) : json(nullptr); }

json RefJson(const ItemRefPtr& ref) {
  if (!ref) return nullptr;
  return {{"name", RefName(ref)}, {"kind", RefKind(ref)}};
}

json Names(const std::shared_ptr<IItemRefList>& list) {
  auto* l = dynamic_cast<ItemRefList*>(list.get());
  if (!l) return nullptr;
  json out = json::array();
  for (const auto& r : l->refs) out.push_back(r ? json(RefName(r)) : json(nullptr));
  return out;
}

json RelationNames(const std::shared_ptr<IRelationItemList>& list) {
  auto* l = dynamic_cast<RelationItemList*>(list.get());
  if (!l) return nullptr;
  json out = json::array();
  for (const auto& r : l->refs) out.push_back(r ? json(RefName(r)) : json(nullptr));
  return out;
}

json FlagsOn(const std::map<std::int32_t, bool>& flags) {
  json out = json::array();
  for (auto [code, on] : flags) {
    if (on) out.push_back(code);
  }
  return out;
}

json TypeJson(const std::shared_ptr<ITypeSpec>& spec) {
  auto* t = dynamic_cast<TypeSpec*>(spec.get());
  if (!t) return nullptr;
  json ranges = json::array();
  for (const auto& [index, range] : t->ranges) {
    ranges.push_back({{"index", index}, {"min", OptValue(range.min)}, {"max", OptValue(range.max)}});
  }
  json enums = json::array();
  for (const auto& [value, entry] : t->enum_values) {
    auto* e = dynamic_cast<EnumValue*>(entry.get());
    enums.push_back({{"value", ValueJson(value)},
                     {"description", e ? Opt(e->description) : json(nullptr)},
                     {"help", e ? Opt(e->help) : json(nullptr)}});
  }
  json bits = json::array();
  for (const auto& [mask, entry] : t->bit_enum_values) {
    auto* b = dynamic_cast<BitEnumValue*>(entry.get());
    json status = nullptr, outputs = nullptr;
    if (auto* s = b ? dynamic_cast<StatusClassSet*>(b->status_classes.get()) : nullptr) {
      status = s->classes;
      if (auto* list = dynamic_cast<OutputClassList*>(s->output_classes.get())) {
        outputs = json::array();
        for (const auto& oc : list->classes) {
          auto* o = dynamic_cast<OutputClass*>(oc.get());
          outputs.push_back({{"kind", o ? Opt(o->kind) : json(nullptr)}, {"flags", o ? FlagsOn(o->flags) : json()}});
        }
      }
    }
    bits.push_back({{"value", ValueJson(mask)},
                    {"description", b ? Opt(b->description) : json(nullptr)},
                    {"help", b ? Opt(b->help) : json(nullptr)},
                    {"statusClasses", status},
                    {"outputClasses", outputs}});
  }
  json index_values = nullptr;
  if (auto* iv = dynamic_cast<IndexValueList*>(t->index_values.get())) {
    index_values = json::array();
    for (const auto& v : iv->values) index_values.push_back(ValueJson(v));
  }
  auto* array = dynamic_cast<ArrayDef*>(t->indexed_array.get());
  return {{"code", Opt(t->type_code)},
          {"size", Opt(t->size)},
          {"scalingFactor", OptValue(t->scaling_factor)},
          {"displayFormat", Opt(t->display_format)},
          {"editFormat", Opt(t->edit_format)},
          {"rangeCount", Opt(t->range_count)},
          {"ranges", ranges},
          {"enumMaximum", Opt(t->enum_maximum)},
          {"bitEnumMaximum", Opt(t->bit_enum_maximum)},
          {"enumValues", enums},
          {"bitEnumValues", bits},
          {"indexedArray", array ? json(array->name()) : json(nullptr)},
          {"indexValues", index_values}};
}

json FieldJson(const std::shared_ptr<IDataItemDef>& item) {
  auto* f = dynamic_cast<DataItemDef*>(item.get());
  if (!f) return nullptr;
  return {{"itemType", Opt(f->item_type)}, {"constant", Opt(f->constant)}, {"ref", RefJson(f->ref)},
          {"mask", Opt(f->mask)},          {"info", Opt(f->info)},         {"index", Opt(f->index)}};
}

json FieldsJson(const std::shared_ptr<IDataItemList>& list) {
  auto* l = dynamic_cast<DataItemList*>(list.get());
  if (!l) return nullptr;
  json out = json::array();
  for (const auto& item : l->items) out.push_back(FieldJson(item));
  return out;
}

// Completes one item; a failure becomes the item's "error" and the dump goes on.
template <class Build>
json Guarded(const std::string& name, Build build) {
  try {
    return build();
  } catch (const std::exception& e) {
    return {{"name", name}, {"error", e.what()}};
  }
}

}  // namespace

json Identity(IKernelInformation& info) {
  json menus = json::object();
  for (int id = -1; id <= 13; ++id) menus[std::to_string(id)] = info.StdMenuEntry(id);
  auto icon = [](const std::shared_ptr<Picture>& p) -> json {
    if (!p) return nullptr;
    return {{"width", p->width}, {"height", p->height}, {"bitsPerPixel", p->bits_per_pixel}};
  };
  return {{"manufacturerName", info.ManufacturerName()},
          {"deviceName", info.DeviceName()},
          {"deviceDescription", info.DeviceDescription()},
          {"externalHelpFile", info.ExternalHelpFile()},
          {"serverName", info.ServerName()},
          {"serverPath", info.ServerPath()},
          {"localVersion", info.GetLocalVersion()},
          {"stdMenuEntries", menus},
          {"icons", {{"manufacturer", icon(info.ManufacturerIcon())}, {"device", icon(info.DeviceIcon())}}}};
}

json VariableJson(Host& host, const std::string& name) {
  return Guarded(name, [&]() -> json {
    auto v = host.Variable(name);
    if (!v) return nullptr;
    json handling = nullptr;
    if (v->handling_read || v->handling_write) {
      handling = {{"read", Opt(v->handling_read)}, {"write", Opt(v->handling_write)}};
    }
    VariableDefPtr obj = v;
    Flag valid = host.module().ComputeVarValidity(host.kernel(), host.model(), name, obj);
    return {{"name", name},
            {"label", Opt(v->label)},
            {"help", Opt(v->help)},
            {"constantUnit", Opt(v->constant_unit)},
            {"handling", handling},
            {"classes", v->classes->touched ? json(v->classes->Set()) : json(nullptr)},
            {"valid", valid != 0},
            {"type", TypeJson(v->type)},
            {"actions",
             {{"preEdit", Names(v->pre_edit)},
              {"postEdit", Names(v->post_edit)},
              {"postRead", Names(v->post_read)},
              {"postWrite", Names(v->post_write)}}}};
  });
}

json CommandJson(Host& host, const std::string& name) {
  return Guarded(name, [&]() -> json {
    auto c = host.Command(name);
    if (!c) return nullptr;
    json transactions = json::array();
    for (const auto& t : c->transactions->transactions) {
      auto* tr = dynamic_cast<TransactionDef*>(t.get());
      if (!tr) continue;
      transactions.push_back(
          {{"number", Opt(tr->number)}, {"request", FieldsJson(tr->request)}, {"reply", FieldsJson(tr->reply)}});
    }
    json codes = nullptr;
    if (auto* list = dynamic_cast<ResponseCodeList*>(c->response_codes.get())) {
      codes = json::array();
      for (const auto& rc : list->codes) {
        auto* r = dynamic_cast<ResponseCodeDef*>(rc.get());
        codes.push_back({{"code", Opt(r->code)},
                         {"type", Opt(r->type)},
                         {"description", Opt(r->description)},
                         {"help", Opt(r->help)}});
      }
    }
    return {{"name", name},
            {"number", Opt(c->number)},
            {"operation", Opt(c->operation)},
            {"transactions", transactions},
            {"responseCodes", codes}};
  });
}

json MenuJson(Host& host, const std::string& name) {
  return Guarded(name, [&]() -> json {
    auto m = host.Menu(name);
    if (!m) return nullptr;
    json items = nullptr;
    if (auto* list = dynamic_cast<MenuItemList*>(m->items.get())) {
      items = json::array();
      for (const auto& it : list->items) {
        auto* i = dynamic_cast<MenuItemDef*>(it.get());
        items.push_back({{"ref", RefJson(i->ref)}, {"qualifiers", FlagsOn(i->qualifiers)}});
      }
    }
    return {{"name", name}, {"label", Opt(m->label)}, {"items", items}};
  });
}

json MethodJson(Host& host, const std::string& name) {
  return Guarded(name, [&]() -> json {
    auto m = host.Method(name);
    if (!m) return nullptr;
    MethodDefPtr obj = m;
    Flag valid = host.module().ComputeMethodValidity(host.kernel(), host.model(), name, obj);
    return {{"name", name},
            {"label", Opt(m->label)},
            {"help", Opt(m->help)},
            {"classes", m->classes->touched ? FlagsOn(m->classes->flags) : json(nullptr)},
            {"valid", valid != 0}};
  });
}

json RefreshRelationJson(Host& host, const std::string& name) {
  return Guarded(name, [&]() -> json {
    auto r = host.RefreshRelation(name);
    if (!r) return nullptr;
    return {{"name", name}, {"triggers", RelationNames(r->triggers)}, {"dependents", RelationNames(r->dependents)}};
  });
}

json UnitRelationJson(Host& host, const std::string& name) {
  return Guarded(name, [&]() -> json {
    auto r = host.UnitRelation(name);
    if (!r) return nullptr;
    return {{"name", name},
            {"unit", r->unit ? json(RefName(r->unit)) : json(nullptr)},
            {"dependents", RelationNames(r->dependents)}};
  });
}

json ArrayJson(Host& host, const std::string& name) {
  return Guarded(name, [&]() -> json {
    auto a = host.Array(name);
    if (!a) return nullptr;
    json elements = nullptr;
    if (auto* list = dynamic_cast<ArrayElementList*>(a->elements.get())) {
      elements = json::array();
      for (const auto& el : list->elements) {
        auto* e = dynamic_cast<ArrayElementDef*>(el.get());
        elements.push_back({{"index", Opt(e->index)},
                            {"ref", RefJson(e->ref)},
                            {"description", Opt(e->description)},
                            {"help", Opt(e->help)}});
      }
    }
    return {{"name", name}, {"elements", elements}};
  });
}

json CollectionJson(Host& host, const std::string& name) {
  return Guarded(name, [&]() -> json {
    auto c = host.Collection(name);
    if (!c) return nullptr;
    json members = nullptr;
    if (auto* list = dynamic_cast<CollectionMemberList*>(c->members.get())) {
      members = json::array();
      for (const auto& mm : list->members) {
        auto* m = dynamic_cast<CollectionMemberDef*>(mm.get());
        members.push_back({{"name", Opt(m->name)},
                           {"ref", RefJson(m->ref)},
                           {"description", Opt(m->description)},
                           {"help", Opt(m->help)}});
      }
    }
    return {{"name", name}, {"label", Opt(c->label)}, {"members", members}};
  });
}

namespace {

// One list per kind that has records, in code order.
struct KindList {
  const char* key;
  std::int32_t kind;
  json (*build)(Host&, const std::string&);
};
constexpr KindList kKindLists[] = {
#define GNX_ITEM_KIND(Name, code, text, list, Compute) {list, k##Name##Item, &Name##Json},
#include "gnx/item_kinds.def"
};

}  // namespace

json Model(Host& host, IKernelInformation& info) {
  json items = json::array();
  for (const auto& item : host.items().items) {
    items.push_back({{"name", RefName(item->ref)}, {"kind", RefKind(item->ref)}});
  }
  auto refs = [](const ItemRefList& list) {
    json out = json::array();
    for (const auto& r : list.refs) out.push_back(RefJson(r));
    return out;
  };
  json model = {
      {"schema", "ddhost-dump/1"},
      {"identity", Identity(info)},
      {"registration",
       {{"items", items}, {"commandList", refs(host.command_list())}, {"relationList", refs(host.relation_list())}}}};
  // Snapshot of the names first: completing an item never registers anything, but the
  // table is the host's and we do not iterate it while calling into the module.
  std::vector<std::pair<std::string, std::int32_t>> registered;
  for (const auto& item : host.items().items) registered.emplace_back(RefName(item->ref), RefKind(item->ref));
  for (const KindList& k : kKindLists) {
    json list = json::array();
    for (const auto& [name, kind] : registered) {
      if (kind == k.kind) list.push_back(k.build(host, name));
    }
    model[k.key] = list;
  }
  model["diagnostics"] = host.diagnostics().lines;
  return model;
}

std::string Summary(const json& model, const std::string& language) {
  std::ostringstream out;
  const json& id = model["identity"];
  out << id["deviceName"].get<std::string>() << " — " << id["deviceDescription"].get<std::string>() << "\n"
      << "by " << id["manufacturerName"].get<std::string>() << ", module " << id["serverName"].get<std::string>()
      << " version" << id["localVersion"].get<std::string>() << "\n\n";
  for (const KindList& k : kKindLists) {
    out << k.key << ": " << model[k.key].size() << "\n";
    for (const json& item : model[k.key]) {
      if (item.is_null()) continue;
      out << "  " << item.value("name", std::string("?"));
      if (item.contains("error")) {
        out << "  [error: " << item["error"].get<std::string>() << "]";
      } else if (item.contains("label") && item["label"].is_string()) {
        out << "  \"" << text::Select(item["label"].get<std::string>(), language) << "\"";
      } else if (item.contains("number") && !item["number"].is_null()) {
        out << "  #" << item["number"].get<int>();
      }
      out << "\n";
    }
  }
  out << "diagnostics: " << model["diagnostics"].size() << "\n";
  for (const json& line : model["diagnostics"]) out << "  " << line.get<std::string>() << "\n";
  return out.str();
}

}  // namespace gnx::dump
