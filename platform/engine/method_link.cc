#include "platform/engine/method_link.h"

#include <memory>

namespace gnx::engine {

methods::Reply EngineLink::Transact(const methods::Exchange& exchange) {
  std::shared_ptr<const layout::CommandLayout> layout = exchange.layout;
  if (!layout) {
    layout = std::make_shared<layout::CommandLayout>(engine_.layouts().Read(
        exchange.command, exchange.explicit_transaction ? std::optional(exchange.transaction) : std::nullopt));
  }
  // The request's values as the method services took them; anything else from the store.
  auto& store = engine_.layouts().host().values();
  ValueOf value_of = [&](const std::string& name) {
    for (const auto& [n, v] : exchange.request) {
      if (n == name) return v;
    }
    return store.Get(name);
  };
  hart::AbortCheck aborted;
  if (abort_) aborted = [this] { return abort_->Requested(); };
  // A method that meets a busy device waits and asks again itself: the busy reply is its.
  last_ = engine_.Transact(*layout, value_of, aborted, StillBusy::kReturn);

  if (relations_ && !last_.written.empty()) relations_->MarkStale(store, last_.written);
  methods::Reply reply;
  reply.response_code = last_.status.FirstByte();
  reply.status = {last_.status.device_status};
  reply.values = last_.received;
  reply.typed = true;
  reply.written = last_.written;
  reply.read_at = last_.at;
  return reply;
}

}  // namespace gnx::engine
