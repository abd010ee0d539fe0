#pragma once

#include <chrono>
#include <functional>
#include <optional>

namespace kestrivane::broker {

class BrokerAuthenticationStore;

// Calls `start` (handle() or decide(), which start their flow after they return, or whatever lets
// a waiting flow go on) and runs the event loop until that flow has ended. Every flow turns
// `busy` on before it first waits and off as its last step, so a flow that is not busy once it
// has started has already ended, or ended without starting anything. With a bound, gives up
// once it has passed and returns false; true when the flow ended.
bool runStartedFlow(BrokerAuthenticationStore& store, const std::function<void()>& start,
                    std::optional<std::chrono::milliseconds> bound = std::nullopt);

} // namespace kestrivane::broker
