// The data set reader on any bytes: a data set, or gnx::Error naming the file. A data set it
// takes must come back the same when written out and read again, and the written text must
// not change on a second round. What it takes is then checked against the module's items,
// with its values loaded into one host kept for the whole run (its values put back before
// each input): that too ends in a data set that passes or in gnx::Error naming the file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.h"
#include "fuzz/linked_module.h"
#include "gnx/error.h"
#include "platform/dataset/dataset.h"
#include "platform/dataset/offline.h"
#include "platform/reference/host.h"
#include "platform/reference/kernel.h"

namespace {

using namespace gnx;

bool StartsWith(const std::string& text, const std::string& head) { return text.rfind(head, 0) == 0; }

bool SameEntry(const dataset::Entry& a, const dataset::Entry& b) {
  return a.type_code == b.type_code && a.size == b.size && a.value.tag() == b.value.tag() &&
         dataset::SameValue(a.value, b.value) && a.text == b.text;
}

bool SameDataset(const dataset::Dataset& a, const dataset::Dataset& b) {
  if (a.device.manufacturer_id != b.device.manufacturer_id || a.device.manufacturer != b.device.manufacturer ||
      a.device.device_type != b.device.device_type || a.device.device_name != b.device.device_name ||
      a.device.device_revision != b.device.device_revision || a.device.device_id != b.device.device_id ||
      a.device.tag != b.device.tag || a.module.name != b.module.name || a.module.version != b.module.version ||
      a.taken.at != b.taken.at || a.taken.from != b.taken.from || a.values.size() != b.values.size()) {
    return false;
  }
  for (auto x = a.values.begin(), y = b.values.begin(); x != a.values.end(); ++x, ++y) {
    if (x->first != y->first || !SameEntry(x->second, y->second)) return false;
  }
  return true;
}

// Puts the values back as InitAll left them, through the store's own calls (not by copying
// the store whole), so that what the host keeps from the values learns of the change.
void PutBack(ref::ValueStore& values, const ref::ValueStore& initial) {
  std::vector<std::string> names;
  for (const auto& entry : values.all()) names.push_back(entry.first);
  for (const auto& name : names) values.Erase(name);
  for (const auto& [name, value] : initial.all()) values.Set(name, value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // One module for the whole run; its values as InitAll left them go back before each input.
  static fuzz::LinkedModule* m = new fuzz::LinkedModule;
  static const ref::ValueStore* initial = new ref::ValueStore(m->host.values());
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string source = "fuzz/plant.json";

  dataset::Dataset d;
  try {
    d = dataset::ParseDataset(bytes, source);
  } catch (const Error& e) {
    GNX_FUZZ_CHECK(StartsWith(e.description(), source + ": "), "a refusal that does not name the file first");
    return 0;
  }

  const std::string written = dataset::FormatDataset(d);
  dataset::Dataset again;
  try {
    again = dataset::ParseDataset(written, source);
  } catch (const Error& e) {
    std::fprintf(stderr, "%s\n", e.what());
    GNX_FUZZ_CHECK(false, "a data set as written is refused when read again");
  }
  GNX_FUZZ_CHECK(SameDataset(d, again), "a data set does not come back the same from its file");
  GNX_FUZZ_CHECK(dataset::FormatDataset(again) == written, "a data set written twice gives two texts");

  PutBack(m->host.values(), *initial);
  try {
    dataset::ValidateDataset(d, m->host, source, "en");
  } catch (const Error& e) {
    GNX_FUZZ_CHECK(StartsWith(e.description(), source + ": `"), "a check that fails without naming file and variable");
  }
  return 0;
}
