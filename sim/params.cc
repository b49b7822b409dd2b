#include "sim/params.h"

namespace sim {

const ParamSpec* FindParam(std::uint8_t number) {
  for (const ParamSpec& p : kParams) {
    if (static_cast<std::uint8_t>(p.id) == number) return &p;
  }
  return nullptr;
}

const ParamSpec* FindParam(std::string_view name) {
  for (const ParamSpec& p : kParams) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

}  // namespace sim
