// The fleet poller: many devices polled round after round with bounded concurrency.
//
//   fleet::Poller poller(model, inventory.devices, {.concurrency = 8}, sinks);
//   while (!stop) report = poller.Round(aborted);
//
// Each device is identified once (command 0 by the short frame of its polling address or the
// long frame of its `?id=`, the module's kind of device checked, and the inventory's tag with
// command 13); a wrong device is reported and never polled again. Then every round reads
// command 3 and, when the device status says more status is available (or said it last time,
// and on the first round), command 48.
//
// Transactions run on a pool of `concurrency` threads (asio), at most that many at once. The
// devices behind one HART-IP server share its sessions: one transport per thread per server,
// opened when first needed, so a server sees at most `concurrency` sessions from a poller.
//
// A device that does not answer is tried again after a backoff that doubles with each failure
// (one round, then 3, 7, ... capped at `backoff_cap`); after `lost_after` failures in a row it
// is lost ("lost" event, state online: false), and "found" when it answers again.
//
// What changes goes to `sinks.publish` (MQTT topics, fleet/mqtt.h): the device's state,
// retained, when its identity, status or online state changed and otherwise every
// `state_every` rounds; events (not retained) for status bits raised and cleared, the
// configuration changed, lost, found, a wrong device, and each change the history store
// reports for the poller's devices.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fleet/inventory.h"
#include "fleet/model.h"
#include "hart/clock.h"
#include "hart/identity.h"
#include "platform/history/history.h"

namespace gnx::fleet {

struct PollOptions {
  std::string name;  // the poller's name (its MQTT client id), in every state it publishes
  int concurrency = 8;
  std::chrono::milliseconds timeout{1000};   // per attempt of one transaction
  int retries = 1;                           // further attempts after the first
  std::chrono::milliseconds interval{1000};  // the rounds' period: the backoff counts in it
  std::chrono::milliseconds backoff_cap{60000};
  int lost_after = 2;    // failed polls in a row before a device is lost
  int state_every = 10;  // rounds between states of a device whose status did not change
};

struct PollSinks {
  // (topic, payload, retained); none: nothing is published.
  std::function<void(const std::string&, const std::string&, bool)> publish;
  // The changes recorded since a time (history::Store::Find); none: no change events.
  std::function<std::vector<history::Change>(std::chrono::system_clock::time_point since)> changes;
};

struct RoundReport {
  int round = 0;  // from 1
  int answering = 0;
  int failing = 0;                  // polled and did not answer (or answered wrong)
  int skipped = 0;                  // waiting out a backoff
  int wrong = 0;                    // not the device the inventory names: never polled
  int published = 0;                // messages handed to the publisher
  int changes = 0;                  // change events from the history
  double seconds = 0;               // the round's time
  bool late = false;                // it took longer than the interval: the rounds it overlapped were not started
  std::vector<std::string> errors;  // "device 3 (...): no reply", one per failing device

  // "round 12: 998 answering, 2 failing, 0 skipped, 0 wrong devices, 0.231 s" (", late").
  std::string Line() const;
  // The same as one JSON document (one line).
  std::string Json() const;
};

class Poller {
 public:
  Poller(Model& model, std::vector<InventoryDevice> devices, const PollOptions& options, PollSinks sinks);
  ~Poller();
  Poller(const Poller&) = delete;
  Poller& operator=(const Poller&) = delete;

  // Polls every device once (those in a backoff aside) and returns when each is done.
  RoundReport Round(const hart::AbortCheck& aborted);

  std::size_t size() const;

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace gnx::fleet
