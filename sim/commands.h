// The commands the transmitter answers, one row each: what the device checks before the
// command's own work (the request bytes it needs at least, whether it writes, how it answers
// while busy) and the handler that does that work. Run makes the checks common to every
// command once, from the row, and then calls the handler.
//
// To add a command: one row in kCommands (commands.cc, in the order of the numbers) and its
// handler beside it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "sim/process.h"

namespace sim {

struct Firmware;

// Whether a command changes the device, and so what refuses it: the writing commands are
// those whose list of codes carries "in write-protect mode".
enum class Writes : std::uint8_t {
  kNo,           // never refused
  kSetting,      // refused by the write-protect switch (7) and by the software locking (16)
  kFlag,         // changes no setting, clears a flag (38): refused by the switch alone
  kByParameter,  // 145: as the parameter it names decides, once it is found (the handler asks)
};

// How a command answers while the device is busy (after a factory reset, an injected busy
// window).
enum class WhileBusy : std::uint8_t {
  kBusy,    // "busy" (32), nothing done
  kWarn,    // its data, with "warning" (8) for "not up to date"; the request's data is not looked at
  kAnswer,  // as at any other time (0 and 11: a master must find the device)
};

struct Request {
  int master = 1;  // 0 secondary, 1 primary
  std::span<const std::uint8_t> data;
  const Reading& reading;  // the process as the request arrived
};

struct Outcome {
  std::uint8_t code = 0;
  std::vector<std::uint8_t> data;  // the reply's data after the two status bytes
  bool answered = true;            // false: silence (11 for another tag)
  bool restart = false;            // answered first, then the device restarts (42)
};

using Handler = Outcome (*)(Firmware& firmware, const Request& request);

struct Command {
  std::uint8_t number;
  std::uint8_t min_bytes;  // fewer: "too few data bytes" (5)
  Writes writes;
  WhileBusy while_busy;
  Handler handler;
};

// Every command the device has, by number.
std::span<const Command> Commands();
const Command* FindCommand(std::uint8_t number);

// One command: "busy", "not implemented", "too few data bytes" and the refusal of a write
// as its row says, else what its handler does.
Outcome Run(Firmware& firmware, std::uint8_t command, const Request& request, bool busy);

// The refusal of a write: 7 while the write-protect switch is on, 16 while the software
// locking is on and `locking_applies`; nothing when the write may go ahead.
std::optional<std::uint8_t> Refusal(const Firmware& firmware, bool locking_applies);

}  // namespace sim
