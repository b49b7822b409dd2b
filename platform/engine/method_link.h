// The method services' device link over the command engine: what a method sends goes out as
// bytes through the engine's transport, and what comes back is decoded by the layout the
// method services read for that send.
#pragma once

#include "platform/engine/engine.h"
#include "platform/engine/relations.h"
#include "platform/methods/services.h"

namespace gnx::engine {

class EngineLink final : public methods::DeviceLink {
 public:
  // `abort` ends a wait for a reply early; `relations` (optional) marks the dependents of
  // what a write changed as stale.
  EngineLink(Engine& engine, methods::AbortSource* abort, const Relations* relations = nullptr)
      : engine_(engine), abort_(abort), relations_(relations) {}

  methods::Reply Transact(const methods::Exchange& exchange) override;

  // The last transaction's outcome (attempts, notes), for traces.
  const Outcome& last() const { return last_; }

 private:
  Engine& engine_;
  methods::AbortSource* abort_;
  const Relations* relations_;
  Outcome last_;
};

}  // namespace gnx::engine
