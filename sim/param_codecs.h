// How each device parameter (params.def) is read (command 144) and written (145): one row per
// parameter in param_codecs.cc, in the order of params.def, naming where its value comes from
// and what a write does. Decoding the value and its fixed limits (params.def) are done once
// for every parameter, from its type, width and unit.
//
// To add a parameter: its line in params.def and its row (with its functions) in
// param_codecs.cc.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "sim/process.h"

namespace sim {

struct Firmware;
struct ParamSpec;

// The value bytes of `p` (its width, after the unit byte) as it reads now.
void AppendParam(const Firmware& f, const ParamSpec& p, const Reading& r, std::vector<std::uint8_t>& out);
// Writes `value` (the parameter's width) to `p`: a response code.
std::uint8_t WriteParam(Firmware& f, const ParamSpec& p, std::span<const std::uint8_t> value, const Reading& r);

}  // namespace sim
